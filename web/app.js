'use strict';
// The whole page: screens, sign-in, the connection, the server list, settings, updates and the
// measurements. The program is the source of truth; these variables only mirror its answers
// and what the user picked.

// ---- state --------------------------------------------------------------------------------
let busy = false;          // a sign-in, connect, disconnect or automatic selection is in flight
let activeId = null;       // the server the program reports connected (or the one being tried)
let selectedId = null;     // the server the user picked; target of the power button
let connected = false;
let connError = '';        // stays in the state line until the next attempt or a connection
let serversBuilt = false;
let pollTimer = null;
let pollGen = 0;           // answers of a stopped poll are dropped
let serverNames = new Map();  // id -> name of the list as last built
let usageHTML = '';        // the account card as last drawn; unchanged polls leave it alone

let theme = 'dark';
let bypassOn = true;
let autoConnOn = false;
let bootOn = false;

let lastPing = {};
let exitForServer = null;
let exitToken = 0;
let connectedSince = null;
let statsTimer = null;
let statsGen = 0;
let uptimeTimer = null;

const GiB = 1073741824;
const NET_ERR = 'خطای ارتباط؛ دوباره تلاش کنید';
const POWER_ICON = '<svg viewBox="0 0 24 24"><path d="M12 3v8.5"/><path d="M6.6 6.4a8 8 0 1 0 10.8 0"/></svg>';

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- text helpers -------------------------------------------------------------------------
function faDigit(n) {
  return String(n).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
}

function gb(bytes) {
  return faDigit((bytes / GiB).toFixed(2));
}

// Every text from the program or the service goes through this before it becomes markup.
function esc(s) {
  return (s == null ? '' : String(s))
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function label(proto) {
  const names = { vless: 'V2Ray', vmess: 'V2Ray', trojan: 'Trojan', shadowsocks: 'SS', wireguard: 'WireGuard', cisco: 'Cisco' };
  return Object.prototype.hasOwnProperty.call(names, proto) ? names[proto] : String(proto ?? '');
}

function fmtSpeed(b) {
  b = Number(b) || 0;
  if (b < 1024) return Math.round(b) + ' B/s';
  if (b < 1048576) return (b / 1024).toFixed(0) + ' KB/s';
  return (b / 1048576).toFixed(1) + ' MB/s';
}

function fmtBytes(b) {
  b = Number(b) || 0;
  if (b < 1048576) return (b / 1024).toFixed(0) + ' KB';
  if (b < GiB) return (b / 1048576).toFixed(1) + ' MB';
  return (b / GiB).toFixed(2) + ' GB';
}

function errText(data, fallback) {
  return typeof data.error === 'string' && data.error ? data.error : fallback;
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// ---- requests -----------------------------------------------------------------------------
// Never throws, so no request can leave busy set: ok is a 2xx status, data the JSON object of
// the answer (empty when it is none).
async function api(path, body, method = 'POST') {
  const opts = { method, cache: 'no-store' };
  if (method === 'POST') {
    opts.headers = { 'Content-Type': 'application/json' };
    if (body !== undefined) opts.body = JSON.stringify(body);
  }
  let r;
  try {
    r = await fetch(path, opts);
  } catch (e) {
    return { ok: false, data: { error: NET_ERR } };
  }
  let data = {};
  try {
    data = await r.json();
  } catch (e) { /* not JSON */ }
  return { ok: r.ok, data: isObject(data) ? data : {} };
}

// Window actions and other requests whose answer nobody reads.
function post(path) {
  fetch(path, { method: 'POST' }).catch(() => {});
}

async function getJSON(path) {
  const r = await fetch(path, { cache: 'no-store' });
  const d = await r.json();
  return isObject(d) ? d : {};
}

function storageGet(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}

function storageSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* refused */ }
}

// ---- screens and tabs ---------------------------------------------------------------------
function show(id) {
  for (const s of ['splash', 'login', 'dash']) $(s).classList.toggle('hidden', s !== id);
}

function switchTab(name) {
  for (const t of ['connection', 'servers', 'settings']) $('tab-' + t).classList.toggle('hidden', t !== name);
  for (const b of document.querySelectorAll('.tabbtn')) b.classList.toggle('active', b.dataset.tab === name);
}

function showVersion(v) {
  if (typeof v === 'string' && v) $('ver').textContent = 'Tarvelin نسخهٔ ' + faDigit(v);
}

// ---- start-up -----------------------------------------------------------------------------
async function boot() {
  show('splash');
  await sleep(1400);
  for (let i = 0; i < 25; i++) {
    const s = (await api('/api/status', undefined, 'GET')).data;
    showVersion(s.version);
    if (s.loggedIn === true) { enterDash(s); return; }
    if (s.restoring !== true) break;
    await sleep(500);
  }
  show('login');
}

// ---- sign-in and sign-out -----------------------------------------------------------------
async function doLogin() {
  if (busy) return;
  const btn = $('loginBtn');
  busy = true;
  btn.disabled = true;
  btn.textContent = 'در حال ورود…';
  $('loginErr').textContent = '';
  const r = await api('/api/login', { username: $('u').value.trim(), password: $('p').value });
  busy = false;
  btn.disabled = false;
  btn.textContent = 'ورود';
  if (!r.ok) {
    $('loginErr').textContent = errText(r.data, 'ورود ناموفق');
    return;
  }
  enterDash({ account: r.data, connected: false });
}

function enterDash(st) {
  show('dash');
  resetConn();
  switchTab('connection');
  if (isObject(st.account)) {
    buildServers(st.account.servers);
    renderUsage(st.account.raw);
    const last = storageGet('lastServer');
    if (last && serverNames.has(last)) selectedId = last;
  }
  applyState();
  // The first poll runs at once, so that a connection that is already up and the stored
  // preferences show without waiting for the first interval.
  startPoll();
  checkUpdate();
}

async function logout() {
  await api('/api/logout');
  stopPoll();
  resetConn();
  show('login');
}

function resetConn() {
  activeId = null;
  selectedId = null;
  connected = false;
  connError = '';
  serversBuilt = false;
  serverNames = new Map();
  lastPing = {};
  $('servers').replaceChildren();
  $('srvEmpty').classList.add('hidden');
  applyState();
}

// ---- status poll --------------------------------------------------------------------------
function startPoll() {
  stopPoll();
  const gen = pollGen;
  pollTimer = setInterval(() => poll(gen), 3000);
  poll(gen);
}

function stopPoll() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
  pollGen++;
}

function fetchLogs() {
  getJSON('/api/logs').then((d) => {
    if (Array.isArray(d.lines)) $('logBox').textContent = d.lines.slice(-60).join('\n');
  }).catch(() => {});
}

async function poll(gen) {
  fetchLogs();
  const s = (await api('/api/status', undefined, 'GET')).data;
  if (gen !== pollGen) return;
  showVersion(s.version);
  if (typeof s.bypass === 'boolean') bypassOn = s.bypass;
  if (typeof s.autoConnect === 'boolean') autoConnOn = s.autoConnect;
  if (typeof s.launchOnBoot === 'boolean') bootOn = s.launchOnBoot;
  drawPrefs();
  if (s.loggedIn !== true) {
    stopPoll();
    resetConn();
    show('login');
    return;
  }
  if (isObject(s.account)) {
    if (!serversBuilt) buildServers(s.account.servers);
    renderUsage(s.account.raw);
  }
  if (busy) return;
  connected = s.connected === true;
  if (connected) {
    connError = '';
    if (typeof s.serverId === 'string' && s.serverId) activeId = s.serverId;
    if (!selectedId) selectedId = activeId;
  } else {
    activeId = null;
  }
  applyState();
}

// ---- connection view ----------------------------------------------------------------------
function setState(kind, text) {
  $('powerBtn').className = 'power ' + kind;
  $('stateText').textContent = text;
}

function applyState() {
  if (connected) {
    setState('on', 'متصل');
    startStats();
    startUptime();
    if (activeId !== exitForServer) {
      exitForServer = activeId;
      scheduleExitIP();
    }
  } else if (busy) {
    setState('connecting', 'در حال اتصال…');
  } else {
    setState('off', connError || 'قطع');
    stopStats();
    stopUptime();
    exitForServer = null;
    exitToken++;
    hideExit();
  }
  drawCurrent();
  highlight();
}

function drawCurrent() {
  const id = connected ? activeId : selectedId;
  $('curServer').textContent = id != null && serverNames.has(id) ? serverNames.get(id) : '—';
}

function rows() {
  return Array.from($('servers').children);
}

function highlight() {
  for (const row of rows()) {
    const id = row.dataset.id;
    row.classList.toggle('active', connected ? id === activeId : id === selectedId);
    const live = connected && id === activeId;
    const btn = row.querySelector('.srvpwr');
    btn.classList.toggle('on', live);
    btn.title = live ? 'قطع اتصال' : 'اتصال';
  }
}

function onPower() {
  if (busy) return;
  if (connected) { doDisconnect(); return; }
  const first = rows()[0];
  const id = selectedId || fastestId() || (first ? first.dataset.id : null);
  if (!id) { setState('off', 'ابتدا یک سرور انتخاب کنید'); return; }
  doConnect(id);
}

async function doConnect(id) {
  if (busy || !id) return;
  busy = true;
  connected = false;
  connError = '';
  activeId = selectedId = id;
  connectedSince = null;
  exitToken++;  // an exit address still on its way belongs to the previous server
  setState('connecting', 'در حال اتصال…');
  drawCurrent();
  highlight();
  const r = await api('/api/connect', { id });
  busy = false;
  if (!r.ok) {
    activeId = null;
    connected = false;
    connError = errText(r.data, 'اتصال ناموفق');
  } else {
    connected = true;
    connError = '';
  }
  applyState();
}

async function doDisconnect() {
  if (busy) return;
  busy = true;
  connError = '';
  setState('connecting', 'در حال قطع…');
  await api('/api/disconnect');
  connected = false;
  activeId = null;
  busy = false;
  applyState();
}

// ---- server list --------------------------------------------------------------------------
function buildServers(list) {
  if (!Array.isArray(list)) list = [];
  serverNames = new Map();
  const html = [];
  for (const s of list) {
    if (!isObject(s)) continue;
    const id = String(s.id ?? '');
    serverNames.set(id, String(s.name ?? ''));
    html.push('<div class="srv" data-id="' + esc(id) + '" data-proto="' + esc(s.protocol) + '">' +
      '<button class="srvpwr" type="button" title="اتصال" aria-label="اتصال">' + POWER_ICON + '</button>' +
      '<span class="nm">' + esc(s.name) + '</span>' +
      '<span class="ms" data-ms="' + esc(id) + '"></span>' +
      '<span class="chip ' + esc(s.protocol) + '" lang="en">' + esc(label(s.protocol)) + '</span></div>');
  }
  $('servers').innerHTML = html.join('');
  serversBuilt = true;
  lastPing = {};
  filterServers();
  pingServers();
}

function selectServer(id) {
  selectedId = id;
  storageSet('lastServer', id);
  switchTab('connection');
  drawCurrent();
  highlight();
}

function toggleServer(id) {
  if (busy) return;
  if (connected && activeId === id) { doDisconnect(); return; }
  selectServer(id);
  doConnect(id);
}

function searchKey(s) {
  return String(s).toLowerCase().replace(/\u200c/g, '').trim();
}

function filterServers() {
  const q = searchKey($('srvSearch').value);
  let visible = 0;
  for (const row of rows()) {
    const hit = !q || searchKey(serverNames.get(row.dataset.id) ?? '').includes(q);
    row.classList.toggle('filtered', !hit);
    if (hit) visible++;
  }
  $('srvEmpty').classList.toggle('hidden', !(q && visible === 0));
}

// ---- latency and automatic selection ------------------------------------------------------
async function pingServers() {
  const names = serverNames;
  const r = await api('/api/ping');
  // A list rebuilt meanwhile (sign-out, another account) has its own round.
  if (names !== serverNames || !r.ok || !isObject(r.data.latencies)) return;
  lastPing = r.data.latencies;
  for (const cell of document.querySelectorAll('#servers .ms')) {
    const v = lastPing[cell.dataset.ms];
    if (typeof v !== 'number') continue;
    if (v < 0) {
      cell.textContent = '—';
      cell.className = 'ms none';
    } else {
      cell.textContent = faDigit(v) + ' ms';
      cell.className = 'ms ' + (v < 300 ? 'good' : v < 800 ? 'fair' : 'bad');
    }
  }
  sortServersByPing();
}

function pingKey(id) {
  const v = lastPing[id];
  return typeof v === 'number' && v >= 0 ? v : 1000000000;
}

function sortServersByPing() {
  const box = $('servers');
  const group = (row) => (row.dataset.proto === 'cisco' ? 0 : 1);
  const order = rows().map((row, i) => ({ row, i }));
  order.sort((a, b) => group(a.row) - group(b.row) ||
    pingKey(a.row.dataset.id) - pingKey(b.row.dataset.id) || a.i - b.i);
  const frag = document.createDocumentFragment();
  for (const o of order) frag.appendChild(o.row);
  box.appendChild(frag);
  filterServers();
}

function fastestId() {
  let best = null;
  for (const row of rows()) {
    const v = lastPing[row.dataset.id];
    if (typeof v === 'number' && v >= 0 && (best === null || v < lastPing[best])) best = row.dataset.id;
  }
  return best;
}

const REGIONS = [
  /ترکیه|turkey|türkiye/i,
  /آلمان|germany|deutsch/i,
  /آمریکا|امریکا|america|usa|united\s*states/i,
];

function autoCandidates() {
  const cisco = rows().filter((r) => r.dataset.proto === 'cisco').map((r) => r.dataset.id);
  const out = [];
  for (const re of REGIONS) {
    for (const id of cisco) if (!out.includes(id) && re.test(serverNames.get(id))) out.push(id);
  }
  for (const id of cisco) if (!out.includes(id)) out.push(id);
  return out;
}

async function autoSelect() {
  if (busy) return;
  const btn = $('fastestBtn');
  const old = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'در حال اتصال خودکار…';
  try {
    await autoConnect();
  } finally {
    btn.textContent = old;
    btn.disabled = false;
  }
}

async function autoConnect() {
  const candidates = autoCandidates();
  if (!candidates.length) { setState('off', 'سرور سیسکویی موجود نیست'); return; }
  if (connected) await doDisconnect();
  busy = true;
  connError = '';
  for (let i = 0; i < candidates.length; i++) {
    const id = candidates[i];
    selectedId = activeId = id;
    connectedSince = null;
    exitToken++;
    drawCurrent();
    highlight();
    setState('connecting', 'اتصال خودکار به «' + serverNames.get(id) + '»…');
    const r = await api('/api/connect', { id });
    if (r.ok) {
      busy = false;
      connected = true;
      connError = '';
      applyState();
      return;
    }
    // The service needs a moment to register the failed session before the next attempt.
    if (i < candidates.length - 1) await sleep(1500);
  }
  busy = false;
  connected = false;
  activeId = null;
  connError = 'اتصال خودکار به هیچ سرور سیسکویی موفق نشد';
  applyState();
}

// ---- statistics, uptime and exit address --------------------------------------------------
function startStats() {
  stopStats();
  $('stats').classList.remove('hidden');
  const gen = statsGen;
  const tick = () => statsTick(gen);
  tick();
  statsTimer = setInterval(tick, 1500);
}

function stopStats() {
  if (statsTimer) clearInterval(statsTimer);
  statsTimer = null;
  statsGen++;
  $('stats').classList.add('hidden');
}

async function statsTick(gen) {
  let d;
  try { d = await getJSON('/api/stats'); } catch (e) { return; }
  if (gen !== statsGen) return;
  if (d.connected === false) { stopStats(); return; }
  $('dnSpeed').textContent = fmtSpeed(d.downSpeed);
  $('upSpeed').textContent = fmtSpeed(d.upSpeed);
  $('totSession').textContent = fmtBytes((Number(d.up) || 0) + (Number(d.down) || 0));
}

function two(n) {
  return String(n).padStart(2, '0');
}

function drawUptime() {
  if (connectedSince == null) return;
  const s = Math.max(0, Math.floor((Date.now() - connectedSince) / 1000));
  $('uptime').textContent = faDigit(two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60));
}

function startUptime() {
  if (connectedSince == null) connectedSince = Date.now();
  $('uptime').classList.remove('hidden');
  if (uptimeTimer) return;
  drawUptime();
  uptimeTimer = setInterval(drawUptime, 1000);
}

function stopUptime() {
  if (uptimeTimer) clearInterval(uptimeTimer);
  uptimeTimer = null;
  connectedSince = null;
  $('uptime').classList.add('hidden');
}

function bold(text) {
  const b = document.createElement('b');
  b.textContent = text;
  return b;
}

function hideExit() {
  const line = $('exitip');
  line.classList.add('hidden');
  line.classList.remove('warn');
  line.replaceChildren();
}

function scheduleExitIP() {
  const id = activeId;
  const token = ++exitToken;
  const line = $('exitip');
  line.classList.remove('warn', 'hidden');
  line.replaceChildren('IP خروجی: ', bold('در حال بررسی…'));
  setTimeout(() => {
    if (token === exitToken && connected && activeId === id) refreshExitIP(token, 0);
  }, 1300);
}

function flagImg(cc) {
  if (typeof cc !== 'string' || !/^[A-Za-z]{2}$/.test(cc)) return null;
  const img = document.createElement('img');
  img.className = 'flag';
  img.alt = '';
  img.addEventListener('error', () => img.replaceWith(cc.toUpperCase() + ' '), { once: true });
  img.src = '/flags/' + cc.toLowerCase() + '.svg';
  return img;
}

async function refreshExitIP(token, attempt) {
  let d = null;
  try { d = await getJSON('/api/exitip'); } catch (e) { /* counts as no answer */ }
  if (token !== exitToken) return;
  const line = $('exitip');
  if (d && typeof d.ip === 'string' && d.ip) {
    line.classList.remove('warn');
    const ip = bold(d.ip);
    ip.dir = 'ltr';
    ip.lang = 'en';  // the font writes Persian digits in Persian text; the address keeps its own
    const parts = ['IP خروجی: ', ip];
    const place = [d.city, d.country].filter((x) => typeof x === 'string' && x);
    if (place.length) {
      parts.push(' ');
      const flag = flagImg(d.cc);
      if (flag) parts.push(flag);
      parts.push(place.join('، '));
    }
    line.replaceChildren(...parts);
    return;
  }
  if (!connected) return;
  if (attempt === 0) {
    setTimeout(() => { if (token === exitToken) refreshExitIP(token, 1); }, 4000);
    return;
  }
  line.classList.add('warn');
  line.textContent = '⚠️ این سرور پاسخ نمیدهد؛ سرور دیگری را امتحان کنید';
}

// ---- settings and account -----------------------------------------------------------------
function drawChip(el, on) {
  el.textContent = on ? 'روشن' : 'خاموش';
  el.classList.toggle('on', on);
  el.classList.toggle('off', !on);
}

function drawPrefs() {
  drawChip($('bypassBtn'), bypassOn);
  drawChip($('autoConnBtn'), autoConnOn);
  drawChip($('bootBtn'), bootOn);
}

function applyTheme() {
  document.documentElement.setAttribute('data-theme', theme);
  $('themeBtn').textContent = theme === 'light' ? 'روشن' : 'تیره';
}

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// bytes when the service gives them, else its figure in GiB.
function bytesOf(o, name) {
  return o[name + '_bytes'] != null ? num(o[name + '_bytes']) : num(o[name + '_gb']) * GiB;
}

function renderUsage(raw) {
  if (!isObject(raw)) raw = {};
  const usage = isObject(raw.usage) ? raw.usage : {};
  const plan = isObject(raw.plan) ? raw.plan : {};
  const used = bytesOf(usage, 'used');
  const quota = num(plan.quota_mb) ? num(plan.quota_mb) * 1048576 : 0;
  const pct = quota ? Math.min(100, Math.round(used / quota * 100)) : 0;
  const up = bytesOf(usage, 'upload');
  const down = bytesOf(usage, 'download');
  const devices = Array.isArray(raw.active_list) ? raw.active_list : [];
  const limit = num(plan.simultaneous_use);

  const row = (value, lbl) => '<div class="arow"><span class="alabel">' + lbl + '</span><span class="aval">' + value + '</span></div>';
  let h = row(esc(raw.username), 'حساب');
  if (quota) {
    h += row(gb(used) + ' از ' + gb(quota) + ' گیگ', faDigit(pct) + '٪');
    h += '<div class="abar"><div class="afill"></div></div>';
  }
  if (up > 0 || down > 0) {
    h += '<hr><div class="arow traffic"><span class="aval">↑ ' + gb(up) + '</span><span class="aval">↓ ' + gb(down) + '</span></div>';
  }
  if (limit > 0 || devices.length) {
    h += '<hr>' + row(faDigit(devices.length) + '/' + faDigit(limit), 'دستگاههای فعال');
    for (const d of devices) {
      const dev = isObject(d) ? d : {};
      const u = num(dev.used_bytes);
      h += '<div class="dev"><i class="gdot"></i><span dir="ltr" lang="en">' + esc(dev.ip) + '</span>' +
        (u ? '<span class="devuse">' + gb(u) + ' گیگ</span>' : '') + '</div>';
    }
  }
  if (h === usageHTML) return;
  usageHTML = h;
  const card = $('acct');
  card.innerHTML = h;
  const fill = card.querySelector('.afill');
  if (fill) fill.style.width = pct + '%';
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) { /* refused: the older way below */ }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.readOnly = true;
  ta.className = 'offscreen';
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  ta.remove();
  return ok;
}

async function copyDiag() {
  const btn = $('diagBtn');
  const old = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'در حال آمادهسازی…';
  let msg;
  try {
    const d = await getJSON('/api/diag');
    msg = await copyText(typeof d.text === 'string' ? d.text : '')
      ? 'کپی شد ✓ — برای پشتیبانی بفرستید' : 'کپی نشد؛ دوباره تلاش کنید';
  } catch (e) {
    msg = 'خطا در تهیهٔ گزارش';
  }
  btn.textContent = msg;
  setTimeout(() => { btn.textContent = old; btn.disabled = false; }, 2500);
}

// ---- update -------------------------------------------------------------------------------
function offered(v) {
  return 'نسخهٔ ' + (typeof v === 'string' && v ? v : 'جدید') + ' موجود است';
}

function showUpdateBanner(version) {
  $('updateText').textContent = offered(version);
  $('updateBar').classList.remove('hidden');
}

async function checkUpdate() {
  const r = await api('/api/update/check', undefined, 'GET');
  if (r.ok && r.data.available === true) showUpdateBanner(r.data.version);
}

async function manualCheck() {
  const btn = $('checkBtn');
  const old = btn.textContent;
  btn.disabled = true;
  btn.textContent = 'در حال بررسی…';
  const r = await api('/api/update/check', undefined, 'GET');
  if (!r.ok || typeof r.data.available !== 'boolean') {
    btn.textContent = 'خطا در بررسی';
  } else if (r.data.available) {
    showUpdateBanner(r.data.version);
    btn.textContent = offered(r.data.version) + ' ↗';
    setTimeout(() => switchTab('connection'), 800);
  } else {
    btn.textContent = 'برنامه بهروزترین نسخه است ✓';
  }
  setTimeout(() => { btn.textContent = old; btn.disabled = false; }, 2800);
}

function updLabel(p) {
  if (p.done === true || p.phase === 'restart') return 'در حال راهاندازی مجدد…';
  if (p.phase === 'verify') return 'در حال بررسی صحت فایل…';
  if (p.phase === 'install') return 'در حال نصب…';
  return 'در حال دانلود…';
}

function showProgress(on) {
  $('uprog').classList.toggle('hidden', !on);
  $('uprogPct').classList.toggle('hidden', !on);
}

function setBar(pct) {
  $('uprogFill').style.width = Math.min(100, Math.max(0, num(pct))) + '%';
}

function updateFailed(message) {
  const btn = $('updateBtn');
  btn.disabled = false;
  btn.textContent = 'بروزرسانی';
  showProgress(false);
  alert(message);
}

async function applyUpdate() {
  const btn = $('updateBtn');
  btn.disabled = true;
  btn.textContent = 'در حال دانلود…';
  setBar(0);
  $('uprogPct').textContent = updLabel({});
  showProgress(true);
  let answer;
  try {
    const r = await fetch('/api/update/apply', { method: 'POST' });
    try { answer = await r.json(); } catch (e) { answer = {}; }
  } catch (e) {
    return;  // the program is out of reach: the button stays disabled
  }
  if (isObject(answer) && typeof answer.error === 'string' && answer.error) {
    updateFailed(answer.error);
    return;
  }
  let inFlight = false;
  const timer = setInterval(async () => {
    if (inFlight) return;
    inFlight = true;
    let p;
    try { p = await getJSON('/api/update/progress'); } catch (e) { p = null; }
    inFlight = false;
    if (!p) return;
    if (typeof p.error === 'string' && p.error) {
      clearInterval(timer);
      updateFailed(p.error);
      return;
    }
    setBar(p.percent);
    $('uprogPct').textContent = updLabel(p);
    if (p.done === true) {
      clearInterval(timer);
      setBar(100);
      $('updateText').textContent = 'در حال راهاندازی مجدد…';
      btn.classList.add('hidden');
      waitForRestart();
    }
  }, 350);
}

// The old program goes away and the new one answers on the same address; in the dedicated
// window the window goes with the old program, so this matters for a browser.
async function waitForRestart() {
  let gone = false;
  for (let tries = 1; ; tries++) {
    let up = false;
    try { up = (await fetch('/api/status', { cache: 'no-store' })).ok; } catch (e) { up = false; }
    if (!up) {
      gone = true;
    } else if (gone) {
      location.reload();
      return;
    }
    if (tries > 60) break;
    await sleep(500);
  }
  $('updateText').textContent = 'بهروزرسانی نصب شد؛ برنامه را دوباره باز کنید';
  $('updateBar').classList.remove('hidden');
}

// ---- close dialog and window --------------------------------------------------------------
function closeDialog() {
  $('closeModal').classList.add('hidden');
}

window.onCloseRequested = function () {
  $('closeModal').classList.remove('hidden');
  return true;
};

// ---- wiring -------------------------------------------------------------------------------
function wire() {
  $('u').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('p').focus(); });
  $('p').addEventListener('keydown', (e) => { if (e.key === 'Enter') doLogin(); });
  $('loginBtn').addEventListener('click', doLogin);
  $('powerBtn').addEventListener('click', onPower);
  $('fastestBtn').addEventListener('click', autoSelect);
  $('srvSearch').addEventListener('input', filterServers);
  $('servers').addEventListener('click', (e) => {
    const row = e.target.closest('.srv');
    if (!row) return;
    if (e.target.closest('.srvpwr')) toggleServer(row.dataset.id);
    else selectServer(row.dataset.id);
  });
  $('logout').addEventListener('click', logout);
  for (const b of document.querySelectorAll('.tabbtn')) b.addEventListener('click', () => switchTab(b.dataset.tab));

  $('bypassBtn').addEventListener('click', () => {
    bypassOn = !bypassOn;
    drawPrefs();
    api('/api/bypass', { on: bypassOn });
  });
  const prefChip = (id, key, flip) => $(id).addEventListener('click', () => {
    const on = flip();
    drawPrefs();
    api('/api/pref', { key, on });
  });
  prefChip('autoConnBtn', 'autoConnect', () => (autoConnOn = !autoConnOn));
  prefChip('bootBtn', 'launchOnBoot', () => (bootOn = !bootOn));
  $('themeBtn').addEventListener('click', () => {
    theme = theme === 'dark' ? 'light' : 'dark';
    storageSet('theme', theme);
    applyTheme();
  });
  $('diagBtn').addEventListener('click', copyDiag);
  $('checkBtn').addEventListener('click', manualCheck);
  $('updateBtn').addEventListener('click', applyUpdate);

  $('tbMin').addEventListener('click', () => post('/api/window/min'));
  $('tbClose').addEventListener('click', () => window.onCloseRequested());
  $('titlebar').addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) post('/api/window/drag');
  });
  $('mMin').addEventListener('click', () => { closeDialog(); post('/api/window/minimize'); });
  $('mQuit').addEventListener('click', () => { $('mQuit').textContent = 'در حال بستن…'; post('/api/window/quit'); });
  $('mCancel').addEventListener('click', closeDialog);
  $('closeModal').addEventListener('click', (e) => { if (e.target === e.currentTarget) closeDialog(); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('closeModal').classList.contains('hidden')) closeDialog();
  });
}

theme = storageGet('theme') === 'light' ? 'light' : 'dark';
applyTheme();
drawPrefs();
wire();
boot();
