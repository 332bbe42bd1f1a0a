'use strict';
// Placeholder page: shows whether the program is signed in and connected.
async function refresh() {
  const el = document.getElementById('state');
  try {
    const r = await fetch('/api/status', { method: 'GET' });
    const s = await r.json();
    el.textContent = s.connected ? 'متصل' : (s.loggedIn ? 'وارد شده' : 'وارد نشده');
  } catch (e) {
    el.textContent = 'برنامه در دسترس نیست';
  }
}
refresh();
setInterval(refresh, 3000);
