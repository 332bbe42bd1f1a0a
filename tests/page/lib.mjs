// What the browser tests share: the demo service with its control API (a program of our own
// that runs tarvelin-dev against the fake service), Debian's chromium, and small waits.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';

export const PAGE = 'http://127.0.0.1:8765/';
const CONTROL = 'http://127.0.0.1:9400';
const binDir = process.env.TARVELIN_BIN_DIR;
export const shotsDir = process.env.TARVELIN_SHOTS_DIR;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let service = null;
let browser = null;

export async function startAll() {
  if (!binDir || !shotsDir) throw new Error('TARVELIN_BIN_DIR and TARVELIN_SHOTS_DIR must be set');
  mkdirSync(shotsDir, { recursive: true });
  service = spawn(binDir + '/tarvelin-demo-service', ['--control', '9400'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('demo service did not start: ' + out)), 20000);
    service.stdout.on('data', (d) => {
      out += d;
      if (out.includes('Tarvelin demo is running')) { clearTimeout(timer); resolve(); }
    });
    service.on('exit', (code) => { clearTimeout(timer); reject(new Error('demo service exited ' + code + ': ' + out)); });
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export async function stopAll() {
  if (browser) await browser.close();
  if (service && service.exitCode === null) {
    const gone = new Promise((r) => service.once('exit', r));
    service.kill('SIGTERM');
    await gone;
  }
}

// Control of the demo service: "reset" starts a fresh program and home folder with the given
// catalogue ({links, wgPeers, ciscoPeers, me, exits, loginDelayMs}; missing keys: the demo's);
// "stop" and "start" keep the home folder.
export async function control(what, body = {}) {
  const r = await fetch(CONTROL + '/' + what, { method: 'POST', body: JSON.stringify(body) });
  if (!r.ok) throw new Error(what + ': ' + (await r.text()));
}

// A page at 400 x 700, as the program's window, on a fresh program with the given catalogue.
// options: reset (false keeps the running program), context (browser context options), setup
// (run on the page before it loads).
export async function openPage(catalogue = {}, options = {}) {
  if (options.reset !== false) await control('reset', catalogue);
  const context = await browser.newContext({ viewport: { width: 400, height: 700 }, ...options.context });
  const page = await context.newPage();
  // Script errors and refusals by the content security policy; alerts are answered and kept.
  page.problems = [];
  page.dialogs = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) page.problems.push(m.text()); });
  page.on('dialog', (d) => { page.dialogs.push(d.message()); d.dismiss(); });
  if (options.setup) await options.setup(page);
  await page.goto(PAGE);
  return page;
}

export async function closePage(page) {
  await page.context().close();
}

export function visible(page, sel, timeout = 10000) {
  return page.locator(sel).waitFor({ state: 'visible', timeout });
}

export function hidden(page, sel, timeout = 10000) {
  return page.locator(sel).waitFor({ state: 'hidden', timeout });
}

// Waits until the element's text is exactly text (or matches it, for a regular expression).
export async function waitText(page, sel, text, timeout = 10000) {
  const want = text instanceof RegExp ? { re: text.source, flags: text.flags } : { s: text };
  try {
    await page.waitForFunction(([sel, want]) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      const t = el.textContent;
      return want.re !== undefined ? new RegExp(want.re, want.flags).test(t) : t === want.s;
    }, [sel, want], { timeout });
  } catch (e) {
    const now = await page.locator(sel).textContent().catch(() => '(missing)');
    throw new Error(`${sel}: wanted ${text}, shows ${JSON.stringify(now)}`);
  }
}

// Polls check() (which may be async) until it holds.
export async function eventually(check, what, timeout = 10000) {
  for (const until = Date.now() + timeout; ;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error('never happened: ' + what);
    await sleep(100);
  }
}

export async function text(page, sel) {
  return page.locator(sel).textContent();
}

export async function signIn(page, user = 'demo', pass = 'demo-1234') {
  await visible(page, '#login');
  await page.fill('#u', user);
  await page.fill('#p', pass);
  await page.click('#loginBtn');
  await visible(page, '#dash');
}

export function rowSel(id) {
  return `#servers .srv[data-id="${id}"]`;
}

// The page's own view of the program's status, as a script of the page would read it.
export function status(page) {
  return page.evaluate(async () => (await fetch('/api/status', { cache: 'no-store' })).json());
}

export async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${shotsDir}/${name}.png` });
}
