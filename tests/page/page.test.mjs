// The page as a user meets it, in Debian's chromium at the window's 400 x 700, against
// tarvelin-dev, the fake service and the stand-in proxy core. Run by tests/page/run.sh inside a
// network namespace of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PAGE, sleep, startAll, stopAll, control, openPage, closePage, visible, hidden, waitText, text,
  signIn, rowSel, status, shot, shotsDir, eventually,
} from './lib.mjs';

before(startAll);
after(stopAll);

const UUID = '0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e';
const vless = (name, port = 9441) => `vless://${UUID}@127.0.0.1:${port}?security=tls&sni=a.example#${encodeURIComponent(name)}`;
const trojan = (name, port = 9443) => `trojan://secret@127.0.0.1:${port}#${encodeURIComponent(name)}`;
const vmess = (name, port = 9442) => 'vmess://' + Buffer.from(JSON.stringify({
  v: '2', ps: name, add: '127.0.0.1', port: String(port), id: UUID, aid: '0', net: 'tcp', type: 'none', tls: 'tls',
})).toString('base64');
const ss = (name, port = 9444) => `ss://${Buffer.from('aes-256-gcm:pw').toString('base64')}@127.0.0.1:${port}#${encodeURIComponent(name)}`;
const wgText = (port) => `[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.7.0.2/32\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:${port}\n`;
const cisco = (name, server = '127.0.0.1:1') => ({ server_name: name, server, username: '', password: '' });
const exit = (ip, city, country, cc, delayMs = 0) => ({
  body: { status: 'success', query: ip, city, country, countryCode: cc }, delayMs,
});

// Every text the state line shows from now on, so that short-lived states can be checked.
async function recordStates(page) {
  await page.evaluate(() => {
    window.seenStates = [];
    const el = document.getElementById('stateText');
    // Polls set the same text again, the one shown when recording began included; only changes
    // count. The last text is the window's, since every earlier recording's observer still runs.
    window.lastState = el.textContent;
    new MutationObserver(() => {
      if (window.lastState !== el.textContent) window.seenStates.push(window.lastState = el.textContent);
    }).observe(el, { childList: true, characterData: true, subtree: true });
  });
}
const seenStates = (page) => page.evaluate(() => window.seenStates);

async function names(page, onlyVisible = false) {
  return page.$$eval('#servers .srv', (rows, onlyVisible) => rows
    .filter((r) => !onlyVisible || getComputedStyle(r).display !== 'none')
    .map((r) => r.querySelector('.nm').textContent), onlyVisible);
}

async function gotoTab(page, name) {
  await page.click(`.tabbtn[data-tab="${name}"]`);
  await visible(page, '#tab-' + name);
}

async function connectRow(page, id) {
  await gotoTab(page, 'servers');
  await page.click(rowSel(id) + ' .srvpwr');
  await waitText(page, '#stateText', 'متصل', 15000);
}

test('start-up: the splash, then the sign-in; the page is served with its security headers', async () => {
  const page = await openPage({}, { setup: async (p) => { p.firstAnswer = p.waitForResponse(PAGE); } });
  const h = (await page.firstAnswer).headers();
  assert.match(h['content-security-policy'], /^default-src 'self'; script-src 'self'; style-src 'self';/);
  assert.doesNotMatch(h['content-security-policy'], /unsafe/);
  assert.equal(h['x-content-type-options'], 'nosniff');
  assert.equal(h['referrer-policy'], 'no-referrer');
  assert.equal(await text(page, '#splash .tag'), 'دروازهٔ امن به اینترنت آزاد');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  // The splash stays 1.4 s from the moment the script is there.
  const loginAt = await (await page.waitForFunction(() => !document.getElementById('login').classList.contains('hidden') && performance.now())).jsonValue();
  const scriptAt = await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/app.js')).responseEnd);
  assert.ok(loginAt - scriptAt >= 1400, `login ${loginAt - scriptAt} ms after the script`);
  assert.ok(await page.locator('#splash').isHidden());
  await waitText(page, '#ver', 'Tarvelin نسخهٔ ۱.۰.۰');
  assert.equal(await page.getAttribute('#u', 'placeholder'), 'نام کاربری');
  assert.equal(await page.getAttribute('#p', 'placeholder'), 'رمز عبور');
  // The font is the page's own.
  assert.ok(await page.evaluate(async () => { await document.fonts.ready; return document.fonts.check('16px Vazirmatn'); }));
  assert.deepEqual(page.problems, []);
  await closePage(page);
});

test('a saved sign-in is restored behind the splash', async () => {
  let page = await openPage();
  await signIn(page);
  await closePage(page);
  await control('start', { loginDelayMs: 4000 });  // the next start restores slowly
  const t0 = Date.now();
  page = await openPage({}, { reset: false });
  await sleep(2300 - (Date.now() - t0));
  // Past the splash's own 1.4 s the program is still restoring: the splash stays.
  assert.ok(await page.locator('#splash').isVisible());
  assert.ok(await page.locator('#login').isHidden());
  await visible(page, '#dash', 10000);
  assert.ok(Date.now() - t0 >= 3800, 'dashboard before the restore finished');
  assert.equal(await page.locator('#servers .srv').count(), 12);
  assert.equal(await page.locator('#tab-connection').isVisible(), true);
  await closePage(page);
});

test('sign-in errors and the sign-in itself', async () => {
  const page = await openPage();
  await visible(page, '#login');
  const cases = [
    { user: 'demo', pass: '', want: 'نام کاربری و رمز عبور لازم است' },
    { user: 'demo', pass: 'wrong', want: 'نام کاربری یا رمز عبور اشتباه است' },
    // A failure without a message of its own (a proxy in the way, say).
    { user: 'demo', pass: 'x', want: 'ورود ناموفق', answer: { status: 502, body: 'Bad Gateway' } },
  ];
  for (const c of cases) {
    if (c.answer) await page.route('**/api/login', (r) => r.fulfill(c.answer));
    await page.fill('#u', c.user);
    await page.fill('#p', c.pass);
    await page.click('#loginBtn');
    await waitText(page, '#loginErr', c.want);
    assert.equal(await text(page, '#loginBtn'), 'ورود');
    assert.equal(await page.isEnabled('#loginBtn'), true);
    if (c.answer) await page.unroute('**/api/login');
  }
  // The program is gone.
  await control('stop');
  await page.click('#loginBtn');
  await waitText(page, '#loginErr', 'خطای ارتباط؛ دوباره تلاش کنید');
  assert.equal(await page.isEnabled('#loginBtn'), true);

  // Back, slow to answer: the button says so; Enter moves from the name to the password and
  // signs in from there; the name is trimmed.
  await control('start', { loginDelayMs: 1500 });
  await page.fill('#u', '  demo ');
  await page.focus('#u');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'p');
  await page.fill('#p', 'demo-1234');
  await page.keyboard.press('Enter');
  await waitText(page, '#loginBtn', 'در حال ورود…');
  assert.equal(await page.isEnabled('#loginBtn'), false);
  assert.equal(await text(page, '#loginErr'), '');
  await visible(page, '#dash');
  assert.equal(await text(page, '#stateText'), 'قطع');
  assert.equal(await text(page, '#curServer'), '—');
  assert.equal(await page.getAttribute('#powerBtn', 'class'), 'power off');
  await closePage(page);
});

test('server list: labels, search with letter case and zero-width non-joiners', async () => {
  const page = await openPage({
    links: [vless('Germany Frankfurt'), vmess('نیو\u200cیورک'), trojan('Paris'), ss('Tokyo')],
    wgPeers: [{ server_name: 'WG Helsinki', config: wgText(9461) }],
    ciscoPeers: [cisco('Cisco Zürich', '127.0.0.1:9462')],
  });
  await signIn(page);
  await gotoTab(page, 'servers');
  assert.equal(await page.getAttribute('#srvSearch', 'placeholder'), 'جستوجوی سرور…');
  const chips = await page.$$eval('#servers .srv', (rows) => Object.fromEntries(rows.map((r) => [r.dataset.id,
    [r.dataset.proto, r.querySelector('.chip').className, r.querySelector('.chip').textContent, r.querySelector('.srvpwr').title]])));
  assert.deepEqual(chips, {
    'v2ray-0': ['vless', 'chip vless', 'V2Ray', 'اتصال'],
    'v2ray-1': ['vmess', 'chip vmess', 'V2Ray', 'اتصال'],
    'v2ray-2': ['trojan', 'chip trojan', 'Trojan', 'اتصال'],
    'v2ray-3': ['shadowsocks', 'chip shadowsocks', 'SS', 'اتصال'],
    'wg-0': ['wireguard', 'chip wireguard', 'WireGuard', 'اتصال'],
    'cisco-0': ['cisco', 'chip cisco', 'Cisco', 'اتصال'],
  });
  const searches = [
    { q: 'GERMANY', want: ['Germany Frankfurt'] },
    { q: 'نیویورک', want: ['نیو\u200cیورک'] },          // typed without the non-joiner
    { q: 'نیو\u200cیورک', want: ['نیو\u200cیورک'] },    // and with it
    { q: '  pAris ', want: ['Paris'] },
    { q: 'zürich', want: ['Cisco Zürich'] },
    { q: 'zzz', want: [], empty: true },
    { q: '', want: ['Cisco Zürich', 'Germany Frankfurt', 'نیو\u200cیورک', 'Paris', 'Tokyo', 'WG Helsinki'] },
  ];
  for (const s of searches) {
    await page.fill('#srvSearch', s.q);
    assert.deepEqual((await names(page, true)).sort(), [...s.want].sort(), s.q);
    assert.equal(await page.locator('#srvEmpty').isVisible(), Boolean(s.empty), s.q);
  }
  assert.equal(await text(page, '#srvEmpty'), 'سروری با این نام یافت نشد');
  await closePage(page);
});

test('connect and disconnect with the power button and from a row', async () => {
  const page = await openPage();
  await signIn(page);
  await gotoTab(page, 'servers');
  // Picking a row selects it and shows the connection tab; it does not connect.
  await page.click(rowSel('v2ray-0') + ' .nm');
  await visible(page, '#tab-connection');
  assert.equal(await text(page, '#curServer'), 'آلمان - فرانکفورت');
  assert.equal(await page.evaluate(() => localStorage.getItem('lastServer')), 'v2ray-0');
  assert.match(await page.getAttribute(rowSel('v2ray-0'), 'class'), /\bactive\b/);
  assert.equal((await status(page)).connected, false);

  await recordStates(page);
  await page.click('#powerBtn');
  await waitText(page, '#stateText', 'متصل', 15000);
  assert.equal(await page.getAttribute('#powerBtn', 'class'), 'power on');
  assert.equal((await seenStates(page))[0], 'در حال اتصال…');
  assert.equal(await page.getAttribute(rowSel('v2ray-0') + ' .srvpwr', 'class'), 'srvpwr on');
  assert.equal(await page.getAttribute(rowSel('v2ray-0') + ' .srvpwr', 'title'), 'قطع اتصال');
  let st = await status(page);
  assert.equal(st.connected, true);
  assert.equal(st.serverId, 'v2ray-0');

  await recordStates(page);
  await page.click('#powerBtn');
  await waitText(page, '#stateText', 'قطع');
  assert.deepEqual(await seenStates(page), ['در حال قطع…', 'قطع']);
  assert.equal(await page.getAttribute('#powerBtn', 'class'), 'power off');
  assert.equal((await status(page)).connected, false);
  assert.equal(await page.getAttribute(rowSel('v2ray-0') + ' .srvpwr', 'title'), 'اتصال');

  // A row's own power button connects to it.
  await connectRow(page, 'v2ray-1');
  assert.equal(await text(page, '#curServer'), 'Netherlands Amsterdam');
  assert.equal((await status(page)).serverId, 'v2ray-1');
  // Another row while connected: the program switches; a poll meanwhile changes nothing.
  await recordStates(page);
  await gotoTab(page, 'servers');
  await page.click(rowSel('v2ray-2') + ' .srvpwr');
  await waitText(page, '#stateText', 'متصل', 15000);
  await sleep(3200);  // at least one poll after the switch
  assert.deepEqual(await seenStates(page), ['در حال اتصال…', 'متصل']);
  assert.equal(await text(page, '#curServer'), 'ترکیه - استانبول');
  st = await status(page);
  assert.equal(st.serverId, 'v2ray-2');
  // The live row's button disconnects.
  await gotoTab(page, 'servers');
  await page.click(rowSel('v2ray-2') + ' .srvpwr');
  await waitText(page, '#stateText', 'قطع');
  assert.equal((await status(page)).connected, false);

  // The last pick is remembered by the page; one that no longer exists is ignored.
  await page.reload();
  await visible(page, '#dash');
  await waitText(page, '#curServer', 'ترکیه - استانبول');
  await page.evaluate(() => localStorage.setItem('lastServer', 'v2ray-99'));
  await page.reload();
  await visible(page, '#dash');
  assert.equal(await text(page, '#curServer'), '—');
  await closePage(page);
});

test('a connect error stays in the state line across polls', async () => {
  const page = await openPage();
  await signIn(page);
  await gotoTab(page, 'servers');
  await page.click(rowSel('cisco-0') + ' .srvpwr');
  // The demo's Cisco server is the service's own HTTPS host, which speaks no sign-in exchange.
  const err = 'کوکی نشست دریافت نشد (احتمالاً ورود ناموفق)';
  await waitText(page, '#stateText', err);
  assert.equal(await page.getAttribute('#powerBtn', 'class'), 'power off');
  await sleep(6500);  // two polls
  assert.equal(await text(page, '#stateText'), err);
  assert.equal(await text(page, '#curServer'), 'Cisco ترکیه');
  // The next attempt clears it.
  await connectRow(page, 'v2ray-0');
  await page.click('#powerBtn');
  await waitText(page, '#stateText', 'قطع');
  await closePage(page);
});

test('latencies as the program measures them; Cisco first', async () => {
  const page = await openPage();
  await signIn(page);
  await waitText(page, '#servers .ms[data-ms="v2ray-0"]', /^[۰-۹]+ ms$/);
  const cells = await page.$$eval('#servers .srv', (rows) => rows.map((r) => [r.dataset.id, r.querySelector('.ms').textContent, r.querySelector('.ms').className]));
  const byId = Object.fromEntries(cells.map(([id, t, c]) => [id, [t, c]]));
  for (const id of ['v2ray-0', 'v2ray-1', 'v2ray-2', 'v2ray-3', 'v2ray-4', 'wg-0', 'cisco-0', 'cisco-1']) {
    assert.match(byId[id][0], /^[۰-۹]+ ms$/, id);
    assert.equal(byId[id][1], 'ms good', id);
  }
  for (const id of ['v2ray-5', 'v2ray-6', 'wg-1', 'cisco-2']) assert.deepEqual(byId[id], ['—', 'ms none'], id);
  const order = cells.map(([id]) => id);
  assert.deepEqual(order.slice(0, 3).sort(), ['cisco-0', 'cisco-1', 'cisco-2']);
  assert.equal(order[2], 'cisco-2');  // unreachable after the measured ones of its group
  assert.deepEqual(order.slice(-3).sort(), ['v2ray-5', 'v2ray-6', 'wg-1']);
  await closePage(page);
});

test('latency colours and order; the power button takes the fastest server', async () => {
  // The measurements themselves cannot be made slow on loopback, so their answer is given.
  const latencies = { 'v2ray-0': 450, 'v2ray-1': 120, 'v2ray-2': 900, 'v2ray-3': -1, 'v2ray-4': 120, 'cisco-0': 2000, 'cisco-1': -1 };
  const page = await openPage({
    links: [vless('A'), trojan('B'), vmess('C'), ss('D'), vless('E', 9445)],
    wgPeers: [],
    ciscoPeers: [cisco('F'), cisco('G')],
  }, { setup: (p) => p.route('**/api/ping', (r) => r.fulfill({ json: { latencies } })) });
  await signIn(page);
  await waitText(page, '#servers .ms[data-ms="v2ray-1"]', '۱۲۰ ms');
  const cells = await page.$$eval('#servers .srv', (rows) => rows.map((r) => [r.querySelector('.nm').textContent, r.querySelector('.ms').textContent, r.querySelector('.ms').className]));
  assert.deepEqual(cells, [
    ['F', '۲۰۰۰ ms', 'ms bad'],
    ['G', '—', 'ms none'],
    ['B', '۱۲۰ ms', 'ms good'],
    ['E', '۱۲۰ ms', 'ms good'],
    ['A', '۴۵۰ ms', 'ms fair'],
    ['C', '۹۰۰ ms', 'ms bad'],
    ['D', '—', 'ms none'],
  ]);
  // Nothing picked: the power button connects to the fastest (the first of a tie).
  const asked = page.waitForRequest((r) => r.url().endsWith('/api/connect'));
  await page.click('#powerBtn');
  assert.deepEqual(JSON.parse((await asked).postData()), { id: 'v2ray-1' });
  await waitText(page, '#stateText', 'متصل', 15000);
  assert.equal(await text(page, '#curServer'), 'B');
  await closePage(page);
});

test('automatic selection tries the Cisco servers by region', async () => {
  const page = await openPage({
    links: [vless('Frankfurt')],
    wgPeers: [],
    ciscoPeers: [cisco('Other'), cisco('United States'), cisco('Türkiye İzmir'), cisco('آلمان برلین'), cisco('Turkey Germany')],
  });
  await signIn(page);
  await connectRow(page, 'v2ray-0');
  const requests = [];
  page.on('request', (r) => {
    if (/\/api\/(connect|disconnect)$/.test(r.url())) requests.push([r.url().split('/api/')[1], r.postDataJSON()?.id]);
  });
  await recordStates(page);
  await page.click('#fastestBtn');
  assert.equal(await text(page, '#fastestBtn'), 'در حال اتصال خودکار…');
  assert.equal(await page.isEnabled('#fastestBtn'), false);
  await waitText(page, '#stateText', 'اتصال خودکار به هیچ سرور سیسکویی موفق نشد', 20000);
  assert.deepEqual(requests, [['disconnect', undefined], ['connect', 'cisco-2'], ['connect', 'cisco-4'],
    ['connect', 'cisco-3'], ['connect', 'cisco-1'], ['connect', 'cisco-0']]);
  const states = await seenStates(page);
  assert.ok(states.includes('اتصال خودکار به «Türkiye İzmir»…'), states.join(' | '));
  assert.ok(states.includes('اتصال خودکار به «Other»…'), states.join(' | '));
  assert.equal(await text(page, '#fastestBtn'), '⚡ انتخاب خودکار سرور');
  assert.equal(await page.isEnabled('#fastestBtn'), true);
  assert.equal(await page.getAttribute('#powerBtn', 'class'), 'power off');
  await closePage(page);
});

test('automatic selection stops at the first Cisco server that connects', async () => {
  // This build cannot connect to a Cisco server, so the second one's success is given.
  const tried = [];
  const page = await openPage({ links: [], wgPeers: [], ciscoPeers: [cisco('Istanbul Turkey'), cisco('Berlin'), cisco('Paris')] }, {
    setup: (p) => p.route('**/api/connect', (r) => {
      const id = r.request().postDataJSON().id;
      tried.push(id);
      return id === 'cisco-1' ? r.fulfill({ json: { connected: true, server: 'Berlin', serverId: id } }) : r.continue();
    }),
  });
  await signIn(page);
  await waitText(page, '#stateText', 'قطع');
  await recordStates(page);
  await page.click('#fastestBtn');
  // The program's next poll finds nothing connected, so the success is read from the record.
  await eventually(async () => (await seenStates(page)).includes('متصل'), 'connected', 10000);
  assert.deepEqual((await seenStates(page)).slice(0, 3), ['اتصال خودکار به «Istanbul Turkey»…', 'اتصال خودکار به «Berlin»…', 'متصل']);
  assert.deepEqual(tried, ['cisco-0', 'cisco-1']);
  assert.equal(await text(page, '#fastestBtn'), '⚡ انتخاب خودکار سرور');
  await closePage(page);
});

test('an empty server list', async () => {
  const page = await openPage({ links: [], wgPeers: [], ciscoPeers: [] });
  await signIn(page);
  await page.click('#powerBtn');
  await waitText(page, '#stateText', 'ابتدا یک سرور انتخاب کنید');
  await page.click('#fastestBtn');
  await waitText(page, '#stateText', 'سرور سیسکویی موجود نیست');
  await gotoTab(page, 'servers');
  assert.equal(await page.locator('#servers .srv').count(), 0);
  assert.equal(await page.locator('#srvEmpty').isVisible(), false);
  await closePage(page);
});

test('statistics, uptime and the exit address with its flag', async () => {
  const page = await openPage();
  await signIn(page);
  await recordStates(page);
  await connectRow(page, 'v2ray-0');
  await waitText(page, '#exitip', 'IP خروجی: در حال بررسی…');
  await waitText(page, '#exitip', 'IP خروجی: 185.220.101.7 Frankfurt، Germany');
  assert.equal(await text(page, '#exitip b'), '185.220.101.7');
  await page.waitForFunction(() => document.querySelector('#exitip img')?.naturalWidth > 0);
  const flag = await page.$eval('#exitip img', (i) => [i.getAttribute('src'), i.alt, i.className]);
  assert.deepEqual(flag, ['/flags/de.svg', '', 'flag']);

  await waitText(page, '#dnSpeed', /^(\d+ B\/s|\d+ KB\/s|\d+\.\d MB\/s)$/);
  assert.match(await text(page, '#upSpeed'), /^(\d+ B\/s|\d+ KB\/s|\d+\.\d MB\/s)$/);
  const total1 = await text(page, '#totSession');
  assert.match(total1, /^(\d+ KB|\d+\.\d MB|\d+\.\d\d GB)$/);
  assert.match(await text(page, '.session'), /^این نشست: /);
  const up1 = await text(page, '#uptime');
  assert.match(up1, /^[۰-۹]{2}:[۰-۹]{2}:[۰-۹]{2}$/);
  await sleep(2100);
  assert.notEqual(await text(page, '#uptime'), up1);
  assert.notEqual(await text(page, '#totSession'), total1);  // the stand-in's totals grow

  // The page font writes digits in Persian; the speeds, the total and the address keep Latin ones.
  for (const sel of ['#dnSpeed', '#upSpeed', '#totSession', '#exitip b']) {
    assert.equal(await page.$eval(sel, (e) => getComputedStyle(e).fontFeatureSettings), 'normal', sel);
  }
  assert.match(await page.$eval('#uptime', (e) => getComputedStyle(e).fontFeatureSettings), /ss01/);

  await page.click('#powerBtn');
  await waitText(page, '#stateText', 'قطع');
  for (const id of ['#stats', '#uptime', '#exitip']) assert.equal(await page.locator(id).isVisible(), false, id);
  await closePage(page);
});

test('a very short window keeps the whole connection tab in view', async () => {
  const page = await openPage({}, { context: { viewport: { width: 400, height: 480 } } });
  await signIn(page);
  await connectRow(page, 'v2ray-0');
  await waitText(page, '#dnSpeed', /./);
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, width: r.width }; });
  assert.equal((await box('#powerBtn')).width, 82);
  const top = (await box('#titlebar')).bottom;
  const bottom = (await box('.tabbar')).top;
  for (const sel of ['#powerBtn', '#stateText', '#curServer', '#uptime', '#stats', '#exitip', '#fastestBtn']) {
    const b = await box(sel);
    assert.ok(b.top >= top && b.bottom <= bottom, `${sel} ${JSON.stringify(b)} outside ${top}..${bottom}`);
  }
  assert.equal(await page.$eval('#tab-connection', (e) => getComputedStyle(e).rowGap), '6.72px');  // 1.4vh
  await closePage(page);
});

test('exit address: no flag, a missing flag, no place, no answer', async () => {
  const page = await openPage({
    exits: [
      exit('198.51.100.1', 'Nowhere', '', 'ZZ'),    // no such flag file: the code instead
      exit('198.51.100.2', '', 'Europe', 'EUR'),    // not a country code: no flag
      exit('198.51.100.3', '', '', 'DE'),           // no place: no flag either
    ],
  });
  await signIn(page);
  const cases = [
    ['v2ray-0', 'IP خروجی: 198.51.100.1 ZZ Nowhere'],
    ['v2ray-1', 'IP خروجی: 198.51.100.2 Europe'],
    ['v2ray-2', 'IP خروجی: 198.51.100.3'],
  ];
  for (const [id, want] of cases) {
    await connectRow(page, id);
    await waitText(page, '#exitip', want);
    assert.equal(await page.locator('#exitip img').count(), 0, id);
  }
  await closePage(page);

  // Nothing answers through the server: one retry, then the warning.
  const quiet = await openPage({ exits: [] });
  await signIn(quiet);
  await connectRow(quiet, 'v2ray-0');
  await sleep(3000);
  assert.equal(await text(quiet, '#exitip'), 'IP خروجی: در حال بررسی…');
  await waitText(quiet, '#exitip', '⚠️ این سرور پاسخ نمیدهد؛ سرور دیگری را امتحان کنید', 8000);
  assert.match(await quiet.getAttribute('#exitip', 'class'), /\bwarn\b/);
  assert.equal(await text(quiet, '#stateText'), 'متصل');
  await closePage(quiet);
});

test('a late exit address for the previous server is discarded after a switch', async () => {
  const page = await openPage({
    exits: [exit('198.51.100.10', 'Old', 'Place', 'DE', 6000), exit('198.51.100.20', 'New', 'Place', 'NL')],
  });
  await signIn(page);
  const first = page.waitForRequest((r) => r.url().endsWith('/api/exitip'));
  await connectRow(page, 'v2ray-0');
  const firstAnswer = (await first).response();
  await connectRow(page, 'v2ray-1');
  await waitText(page, '#exitip', 'IP خروجی: 198.51.100.20 New، Place');
  await firstAnswer;
  await sleep(300);
  assert.equal(await text(page, '#exitip'), 'IP خروجی: 198.51.100.20 New، Place');
  await closePage(page);
});

test('preference chips change the program at once; a failed change is undone by the poll', async () => {
  const page = await openPage();
  await signIn(page);
  await gotoTab(page, 'settings');
  await waitText(page, '#bypassBtn', 'روشن');
  const chips = [
    { id: '#bypassBtn', key: 'bypass', before: true },
    { id: '#autoConnBtn', key: 'autoConnect', before: false },
    { id: '#bootBtn', key: 'launchOnBoot', before: false },
  ];
  for (const c of chips) {
    assert.equal(await text(page, c.id), c.before ? 'روشن' : 'خاموش', c.key);
    await page.click(c.id);
    assert.equal(await text(page, c.id), c.before ? 'خاموش' : 'روشن', c.key);
    assert.match(await page.getAttribute(c.id, 'class'), c.before ? /\boff\b/ : /\bon\b/);
    await eventually(async () => (await status(page))[c.key] === !c.before, c.key);
  }
  // The change does not arrive: the next poll shows the stored value again.
  await page.route('**/api/pref', (r) => r.abort());
  await page.click('#autoConnBtn');
  assert.equal(await text(page, '#autoConnBtn'), 'خاموش');
  await waitText(page, '#autoConnBtn', 'روشن', 4000);
  await page.unroute('**/api/pref');
  // Stored: a new page shows them.
  await page.reload();
  await visible(page, '#dash');
  await waitText(page, '#bypassBtn', 'خاموش');
  assert.equal(await text(page, '#autoConnBtn'), 'روشن');
  assert.equal(await text(page, '#bootBtn'), 'روشن');
  await closePage(page);
});

test('the theme switch persists across a reload', async () => {
  const page = await openPage();
  await signIn(page);
  await gotoTab(page, 'settings');
  const bg = () => page.evaluate(() => getComputedStyle(document.querySelector('.tabbar')).backgroundColor);  // --bg2
  assert.equal(await text(page, '#themeBtn'), 'تیره');
  assert.equal(await bg(), 'rgb(22, 22, 30)');
  await page.click('#themeBtn');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await text(page, '#themeBtn'), 'روشن');
  assert.equal(await bg(), 'rgb(255, 255, 255)');
  await page.reload();
  // Already on the splash, before the program has answered.
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await visible(page, '#dash');
  await gotoTab(page, 'settings');
  assert.equal(await text(page, '#themeBtn'), 'روشن');
  await page.click('#themeBtn');
  assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'dark');
  await closePage(page);
});

test('account card: quota, usage, devices', async () => {
  const profiles = [
    {
      me: { username: 'demo', usage: { used_bytes: 7516192768, upload_bytes: 1610612736, download_bytes: 5905580032 },
        plan: { quota_mb: 51200, simultaneous_use: 2 }, active_list: [{ ip: '203.0.113.24', used_bytes: 2147483648 }, { ip: '198.51.100.5', used_bytes: 0 }] },
      rows: [['حساب', 'demo'], ['۱۴٪', '۷.۰۰ از ۵۰.۰۰ گیگ'], ['دستگاههای فعال', '۲/۲']],
      bar: '14%', traffic: '↑ ۱.۵۰↓ ۵.۵۰', devices: ['203.0.113.24۲.۰۰ گیگ', '198.51.100.5'],
    },
    {
      me: { username: 'gb', usage: { used_gb: 12.5 }, plan: { quota_mb: 10240 } },
      rows: [['حساب', 'gb'], ['۱۰۰٪', '۱۲.۵۰ از ۱۰.۰۰ گیگ']], bar: '100%', traffic: null, devices: [],
    },
    { me: { username: 'plain', plan: 'gold' }, rows: [['حساب', 'plain']], bar: null, traffic: null, devices: [] },
  ];
  for (const p of profiles) {
    const page = await openPage({ me: p.me });
    await signIn(page);
    await gotoTab(page, 'settings');
    await waitText(page, '#acct .arow:first-child .aval', p.me.username);
    const rows = await page.$$eval('#acct .arow:not(.traffic)', (rs) => rs.map((r) => [r.querySelector('.alabel').textContent, r.querySelector('.aval').textContent]));
    assert.deepEqual(rows, p.rows, p.me.username);
    assert.equal(await page.$eval('#acct', (a) => a.querySelector('.afill')?.style.width ?? null), p.bar);
    assert.equal(await page.$eval('#acct', (a) => a.querySelector('.traffic')?.textContent ?? null), p.traffic);
    assert.deepEqual(await page.$$eval('#acct .dev', (ds) => ds.map((d) => d.textContent)), p.devices);
    await closePage(page);
  }
});

test('diagnostics are copied for support', async () => {
  const page = await openPage({}, { context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await signIn(page);
  await gotoTab(page, 'settings');
  await page.click('#diagBtn');
  await waitText(page, '#diagBtn', 'کپی شد ✓ — برای پشتیبانی بفرستید');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^Tarvelin 1\.0\.0 \(build 67\)/);
  await waitText(page, '#diagBtn', 'کپی گزارش برای پشتیبانی', 4000);
  assert.equal(await page.isEnabled('#diagBtn'), true);
  await page.route('**/api/diag', (r) => r.abort());
  await page.click('#diagBtn');
  await waitText(page, '#diagBtn', 'خطا در تهیهٔ گزارش');
  await closePage(page);
});

// The update routes of the program are stood in for: these answers are shaped as the program
// gives them, and the states of the banner are what is tested here.
const updateInfo = (available, version) => ({
  available, version, build: available ? 68 : 67, url: '/t.exe', gzUrl: '', sha256: '', size: 0, notes: null, current: '1.0.0',
});
const progress = (o) => ({ active: true, done: false, error: '', got: 0, percent: 0, phase: 'download', speed: 0, total: 0, ...o });

test('update: banner, manual check, apply, progress, done and restart', async () => {
  let check = { json: updateInfo(true, '1.1.0') };
  const steps = [
    progress({ phase: 'download', percent: 40 }), progress({ phase: 'download', percent: 40 }),
    progress({ phase: 'verify', percent: 100 }), progress({ phase: 'verify', percent: 100 }),
    progress({ phase: 'install', percent: 100 }), progress({ phase: 'install', percent: 100 }),
    progress({ phase: 'install', percent: 100, done: true }),
  ];
  let tick = 0;
  const page = await openPage({}, {
    setup: async (p) => {
      await p.route('**/api/update/check', (r) => r.fulfill(check));
      await p.route('**/api/update/apply', (r) => r.fulfill({ json: { started: true } }));
      await p.route('**/api/update/progress', (r) => r.fulfill({ json: steps[Math.min(tick++, steps.length - 1)] }));
    },
  });
  await signIn(page);
  await visible(page, '#updateBar');
  assert.equal(await text(page, '#updateText'), 'نسخهٔ 1.1.0 موجود است');
  assert.equal(await page.locator('#uprog').isVisible(), false);

  const manual = [
    { answer: { json: updateInfo(false, '1.0.0') }, want: 'برنامه بهروزترین نسخه است ✓' },
    { answer: { status: 500, json: { error: 'x' } }, want: 'خطا در بررسی' },
    { answer: { json: updateInfo(true, '') }, want: 'نسخهٔ جدید موجود است ↗', toConnection: true },
  ];
  for (const m of manual) {
    check = m.answer;
    await gotoTab(page, 'settings');
    await page.click('#checkBtn');
    await waitText(page, '#checkBtn', m.want);
    assert.equal(await page.isEnabled('#checkBtn'), false);
    if (m.toConnection) await visible(page, '#tab-connection', 2000);
    await waitText(page, '#checkBtn', 'بررسی نسخهٔ جدید', 4000);
    assert.equal(await page.isEnabled('#checkBtn'), true);
  }
  await gotoTab(page, 'connection');
  assert.equal(await text(page, '#updateText'), 'نسخهٔ جدید موجود است');

  await page.evaluate(() => {
    window.phases = [];
    const el = document.getElementById('uprogPct');
    new MutationObserver(() => window.phases.push([el.textContent, document.getElementById('uprogFill').style.width]))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.click('#updateBtn');
  assert.equal(await text(page, '#updateBtn'), 'در حال دانلود…');
  await waitText(page, '#updateText', 'در حال راهاندازی مجدد…', 10000);
  const phases = [...new Map((await page.evaluate(() => window.phases)).map((p) => [p.join(' '), p])).values()];
  assert.deepEqual(phases, [
    ['در حال دانلود…', '0%'], ['در حال دانلود…', '40%'], ['در حال بررسی صحت فایل…', '100%'], ['در حال نصب…', '100%'], ['در حال راهاندازی مجدد…', '100%'],
  ]);
  assert.equal(await page.locator('#updateBtn').isVisible(), false);
  assert.equal(await page.$eval('#uprogFill', (f) => f.style.width), '100%');

  // The old program goes, the new one answers: the page reloads itself.
  const reloaded = page.waitForEvent('load', { timeout: 20000 });
  await control('stop');
  await sleep(1500);
  await control('start');
  await reloaded;
  await visible(page, '#dash');  // the new program restored the saved sign-in
  await closePage(page);
});

test('update failures: refused apply and a failing run', async () => {
  const cases = [
    { apply: { status: 400, json: { error: 'نسخهٔ جدیدی موجود نیست' } }, want: 'نسخهٔ جدیدی موجود نیست' },
    { apply: { json: { started: true } }, progress: progress({ active: false, error: 'دانلود ناموفق بود', percent: 30 }), want: 'دانلود ناموفق بود' },
  ];
  for (const c of cases) {
    const page = await openPage({}, {
      setup: async (p) => {
        await p.route('**/api/update/check', (r) => r.fulfill({ json: updateInfo(true, '2.0.0') }));
        await p.route('**/api/update/apply', (r) => r.fulfill(c.apply));
        if (c.progress) await p.route('**/api/update/progress', (r) => r.fulfill({ json: c.progress }));
      },
    });
    await signIn(page);
    await visible(page, '#updateBar');
    await page.click('#updateBtn');
    await eventually(() => page.dialogs.length > 0, 'alert');
    assert.deepEqual(page.dialogs, [c.want]);
    assert.equal(await text(page, '#updateBtn'), 'بروزرسانی');
    assert.equal(await page.isEnabled('#updateBtn'), true);
    assert.equal(await page.locator('#uprog').isVisible(), false);
    assert.equal(await page.locator('#uprogPct').isVisible(), false);
    await closePage(page);
  }
});

test('the close dialog and the window buttons', async () => {
  const page = await openPage();
  await signIn(page);
  const posted = [];
  page.on('request', (r) => { if (r.url().includes('/api/window/')) posted.push([r.method(), r.url().split('/api/window/')[1]]); });
  // The program asks through window.onCloseRequested; the title bar's button does the same.
  assert.equal(await page.evaluate('window.onCloseRequested&&window.onCloseRequested()'), true);
  await visible(page, '#closeModal');
  assert.equal(await text(page, '#mTitle'), 'بستن Tarvelin');
  assert.equal(await page.getAttribute('#closeModal svg.tray', 'aria-label'), 'سینی سیستم ویندوز کنار ساعت');
  await page.click('#mCancel');
  await hidden(page, '#closeModal');
  const closers = [
    () => page.mouse.click(5, 690),  // the dim area outside the card
    () => page.keyboard.press('Escape'),
  ];
  for (const close of closers) {
    await page.click('#tbClose');
    await visible(page, '#closeModal');
    await close();
    await hidden(page, '#closeModal');
  }
  await page.click('#tbClose');
  await page.click('#mMin');
  await hidden(page, '#closeModal');
  await page.click('#tbMin');
  // A press on the bar drags; a right press or one on its buttons does not.
  await page.mouse.move(200, 19);
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#tbClose');
  await page.click('#mQuit');
  assert.equal(await text(page, '#mQuit'), 'در حال بستن…');
  await sleep(300);
  assert.equal(await page.locator('#closeModal').isVisible(), true);
  assert.deepEqual(posted, [['POST', 'minimize'], ['POST', 'min'], ['POST', 'drag'], ['POST', 'quit']]);
  await closePage(page);
});

test('sign-out, and a program that signed out or went away', async () => {
  const page = await openPage();
  await signIn(page);
  await gotoTab(page, 'settings');
  await page.click('#logout');
  await visible(page, '#login');
  assert.equal(await page.inputValue('#u'), 'demo');
  assert.equal((await status(page)).loggedIn, false);
  await signIn(page);
  await control('stop');
  await visible(page, '#login', 5000);
  await closePage(page);
});

test('texts from the service are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  const page = await openPage({
    links: [vless(evil), trojan('"><svg onload=alert(2)>'), vmess('a & b')],
    wgPeers: [], ciscoPeers: [],
    me: { username: '<b>bold</b>', active_list: [{ ip: '<img src=y onerror=alert(3)>' }] },
    exits: [exit('<i>1.2.3.4</i>', '<img src=z onerror=alert(4)>', 'A&B', 'DE')],
  });
  await signIn(page);
  await gotoTab(page, 'servers');
  assert.deepEqual((await names(page)).sort(), ['"><svg onload=alert(2)>', evil, 'a & b'].sort());
  assert.equal(await page.locator('#servers img').count(), 0);
  assert.equal(await page.locator('#servers .nm *').count(), 0);
  await page.fill('#srvSearch', '<img');
  assert.deepEqual(await names(page, true), [evil]);
  await page.fill('#srvSearch', '');
  await connectRow(page, 'v2ray-0');
  assert.equal(await text(page, '#curServer'), evil);
  await waitText(page, '#exitip', 'IP خروجی: <i>1.2.3.4</i> <img src=z onerror=alert(4)>، A&B');
  assert.equal(await page.locator('#exitip img:not(.flag), #exitip i').count(), 0);
  await gotoTab(page, 'settings');
  assert.equal(await text(page, '#acct .arow:first-child .aval'), '<b>bold</b>');
  assert.equal(await page.locator('#acct b, #acct img').count(), 0);
  assert.match(await text(page, '#acct .dev'), /<img src=y onerror=alert\(3\)>/);
  await sleep(500);
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.problems, []);
  await closePage(page);
});

test('screenshots of every screen in both themes', async () => {
  for (const theme of ['dark', 'light']) {
    const page = await openPage({}, {
      context: { storageState: { cookies: [], origins: [{ origin: PAGE.slice(0, -1), localStorage: [{ name: 'theme', value: theme }] }] } },
    });
    await shot(page, `${theme}-splash`);
    await visible(page, '#login');
    await shot(page, `${theme}-login`);
    await signIn(page);
    await connectRow(page, 'v2ray-0');
    await waitText(page, '#exitip', /Frankfurt/);
    await waitText(page, '#dnSpeed', /./);
    await shot(page, `${theme}-dashboard-connected`);
    await gotoTab(page, 'servers');
    await waitText(page, '#servers .ms[data-ms="v2ray-1"]', /ms$/);
    await shot(page, `${theme}-servers`);
    await gotoTab(page, 'settings');
    await shot(page, `${theme}-settings`);
    await gotoTab(page, 'connection');
    await page.click('#tbClose');
    await visible(page, '#closeModal');
    await sleep(300);  // the card's pop-in
    await shot(page, `${theme}-close-dialog`);
    await closePage(page);
  }
  console.log(`# screenshots: ${shotsDir}`);
});
