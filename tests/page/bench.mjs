// Figures of the page in the same browser as the tests: time from navigation to a usable
// dashboard for a signed-in account with 200 servers, what the page transfers, and what its
// timers cost while it sits on the dashboard. Run with tests/page/run.sh BIN_DIR OUT_DIR bench.
import { startAll, stopAll, openPage, closePage, visible, signIn, sleep, waitText, rowSel } from './lib.mjs';

const UUID = '0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e';
const links = Array.from({ length: 200 }, (_, i) =>
  `vless://${UUID}@127.0.0.1:${i % 10 < 7 ? 9441 + (i % 5) : 1}?security=tls&sni=a.example#${encodeURIComponent('سرور ' + i + ' Server')}`);
const catalogue = { links, wgPeers: [], ciscoPeers: [] };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Requests and bytes (headers and bodies, both ways) of a page while fn runs.
async function traffic(page, fn) {
  const seen = [];
  const onDone = (r) => seen.push(r);
  page.on('requestfinished', onDone);
  await fn();
  page.off('requestfinished', onDone);
  let bytes = 0;
  const byPath = {};
  for (const r of seen) {
    const s = await r.sizes();
    const n = s.requestHeadersSize + s.requestBodySize + s.responseHeadersSize + s.responseBodySize;
    bytes += n;
    const path = new URL(r.url()).pathname;
    byPath[path] = (byPath[path] || 0) + 1;
  }
  return { requests: seen.length, bytes, byPath };
}

async function main() {
  await startAll();
  try {
    let page = await openPage(catalogue);
    await signIn(page);  // saved: the next page finds the account signed in
    await closePage(page);

    // Navigation to a dashboard whose 200 rows are built and whose controls answer.
    const times = [];
    let load = null;
    for (let i = 0; i < 7; i++) {
      page = await openPage({}, { reset: false });
      const t = await page.waitForFunction(() => {
        const dash = document.getElementById('dash');
        if (dash.classList.contains('hidden') || document.querySelectorAll('#servers .srv').length !== 200) return false;
        const script = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/app.js'));
        return [performance.now(), script.responseEnd];
      }, null, { polling: 'raf', timeout: 20000 });
      times.push(await t.jsonValue());
      await closePage(page);
    }
    // Transfer of one navigation until then.
    const ctxPage = await openPage({}, { reset: false, setup: async (p) => {
      load = traffic(p, () => visible(p, '#dash', 20000).then(() => p.waitForFunction(() => document.querySelectorAll('#servers .srv').length === 200)));
    } });
    load = await load;

    // The timers on the dashboard: one minute signed in and idle, one minute connected.
    const idle = await traffic(ctxPage, () => sleep(60000));
    await ctxPage.click('.tabbtn[data-tab="servers"]');
    await ctxPage.click(rowSel('v2ray-0') + ' .srvpwr');
    await waitText(ctxPage, '#stateText', 'متصل', 15000);
    await sleep(3000);  // past the exit-address check of the new connection
    const connected = await traffic(ctxPage, () => sleep(60000));
    await closePage(ctxPage);

    const ms = times.map(([dash]) => Math.round(dash));
    // The page waits 1.4 s on the splash once its script has arrived; what follows is its own work.
    const own = times.map(([dash, script]) => Math.round(dash - script - 1400));
    console.log(JSON.stringify({
      navigationToDashboardMs: { runs: ms, median: median(ms) },
      afterTheSplashWaitMs: { runs: own, median: median(own) },
      firstLoad: load,
      perMinuteIdle: idle,
      perMinuteConnected: connected,
    }, null, 2));
  } finally {
    await stopAll();
  }
}

await main();
