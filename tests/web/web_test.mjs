// SPDX-License-Identifier: MIT
// The browser's part of the web test (started by web_test.sh): people log in
// on LuCI's own page and use the Wi-Fi daemon's page as they would.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(process.env.NODE_PATH + '/');
const { chromium } = require('playwright-core');

const base = 'http://127.0.0.1:8080/cgi-bin/luci';
const shots = process.env.KEMI_SHOTS;
const page_path = '/admin/status/kemi_wlan';
const busStations = JSON.parse(readFileSync('/tmp/stations.json', 'utf8')).stations.map(s => s.mac);
const busRadios = JSON.parse(readFileSync('/tmp/radios.json', 'utf8')).radios;

function fail(message) {
  throw new Error(message);
}

function peer(command) {
  execFileSync(process.env.KEMI_PEER, ['--send', '/var/run/hostapd/wlan0', command]);
}

function busStationsNow() {
  const out = execFileSync(process.env.KEMI_UBUS, ['-s', process.env.KEMI_UBUS_SOCKET, 'call', 'kemi_wlan', 'stations',
    JSON.stringify({ ifname: 'wlan0' })], { encoding: 'utf8' });
  return JSON.parse(out).stations.map(s => s.mac);
}

// A ubus call over uhttpd's /ubus with the page's session: the JSON-RPC reply.
async function rpcCall(page, object, method, args) {
  return page.evaluate(async ([object, method, args]) => {
    const res = await fetch(L.env.ubuspath, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'call', params: [L.env.sessionid, object, method, args] })
    });
    return res.json();
  }, [object, method, args]);
}

// Pages open, for a screenshot of each when the test fails.
const open = [];

async function logIn(browser, user) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  // The login page itself answers 403; any other error is told.
  page.on('console', m => {
    if (m.type() === 'error' && !/status of 403/.test(m.text())) console.log(`${user}'s page: ${m.text()}`);
  });
  open.push([user, page]);
  await page.goto(base + '/admin/');
  // The theme moves LuCI's login form into a dialog once its script runs.
  await page.waitForSelector('.modal input[name="luci_password"]', { state: 'visible', timeout: 10000 });
  await page.fill('.modal input[name="luci_username"]', user);
  await page.fill('.modal input[name="luci_password"]', user + '-secret');
  await Promise.all([page.waitForNavigation(), page.click('.modal button')]);
  await page.waitForFunction(() => window.L && L.env && L.env.sessionid, null, { timeout: 10000 });
  return { context, page };
}

// The page's entry in the Status menu, as the menu draws it.
async function menuEntry(page) {
  await page.waitForSelector('#topmenu a, .nav a, #mainmenu a', { state: 'attached', timeout: 10000 });
  return page.$(`a[href$="${page_path}"]`);
}

async function stationRows(page) {
  return page.$$eval('table[data-stations="wlan0"] tr[data-mac]', rows => rows.map(r => r.getAttribute('data-mac')));
}

async function waitFor(what, check, ms) {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) fail(what);
    await new Promise(r => setTimeout(r, 100));
  }
}

const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.KEMI_CHROMIUM, args });
try {
  // The read member: finds the page in the Status menu, sees the daemon, the
  // radios with channel and SSID, and the stations the bus lists; a station
  // that connects appears, one that leaves disappears; no Disconnect button.
  {
    const { context, page } = await logIn(browser, 'reader');
    let streamed = false;
    page.on('response', r => { if (r.url().endsWith('/ubus/subscribe/kemi_wlan') && r.status() === 200) streamed = true; });
    const entry = await menuEntry(page);
    if (!entry) fail('the read member has no Wi-Fi daemon entry in the menu');
    await Promise.all([page.waitForNavigation(), entry.evaluate(a => a.click())]);
    await page.waitForSelector('#kemi-radios', { timeout: 10000 });
    const daemon = await page.textContent('#kemi-daemon');
    if (!/Version/.test(daemon) || !/Uptime/.test(daemon)) fail(`the daemon's section: ${daemon}`);
    const radio = await page.textContent('#kemi-radios tr[data-ifname="wlan0"]');
    const wlan0 = busRadios.find(r => r.ifname === 'wlan0');
    if (!radio.includes(String(wlan0.channel)) || !radio.includes(wlan0.ssid)) fail(`wlan0's row: ${radio}`);
    const shown = await stationRows(page);
    if (shown.sort().join() !== busStations.slice().sort().join()) fail(`stations ${shown} against the bus's ${busStations}`);
    if (await page.$('table[data-stations] button')) fail('the read member sees a Disconnect button');
    await page.screenshot({ path: `${shots}/reader.png`, fullPage: true });
    peer('SIM_STA_CONNECT 02:00:00:00:00:99');
    await waitFor('a station that connects does not appear within 2 s',
      async () => (await stationRows(page)).includes('02:00:00:00:00:99'), 2000);
    await page.screenshot({ path: `${shots}/reader-connected.png`, fullPage: true });
    if (!streamed) fail("the page does not follow uhttpd's event stream");
    peer('SIM_STA_DISCONNECT 02:00:00:00:00:99');
    await waitFor('a station that leaves does not disappear within 2 s',
      async () => !(await stationRows(page)).includes('02:00:00:00:00:99'), 2000);
    const kick = await rpcCall(page, 'kemi_wlan', 'kick', { ifname: 'wlan0', mac: busStations[0] });
    if (kick.error?.code !== -32002) fail(`kick over /ubus for the read member: ${JSON.stringify(kick)}`);
    await context.close();
  }
  // The admin member: its Disconnect removes the station from the page and
  // from the bus's list.
  {
    const { context, page } = await logIn(browser, 'admin');
    await page.goto(base + page_path);
    await page.waitForSelector('table[data-stations="wlan0"] button', { timeout: 10000 });
    const target = busStations[1];
    await page.click(`table[data-stations="wlan0"] tr[data-mac="${target}"] button`);
    await waitFor('the disconnected station stays on the page',
      async () => !(await stationRows(page)).includes(target), 5000);
    if (busStationsNow().includes(target)) fail('the disconnected station is still listed on the bus');
    await page.screenshot({ path: `${shots}/admin.png`, fullPage: true });
    await context.close();
  }
  // The non-member: no menu entry, the page's calls refused, but not
  // everything (LuCI's own calls answer).
  {
    const { context, page } = await logIn(browser, 'outsider');
    if (await menuEntry(page)) fail('the non-member sees the Wi-Fi daemon entry');
    for (const method of ['status', 'radios']) {
      const r = await rpcCall(page, 'kemi_wlan', method, {});
      if (r.error?.code !== -32002) fail(`${method} for the non-member: ${JSON.stringify(r)}`);
    }
    const own = await rpcCall(page, 'uci', 'get', { config: 'luci' });
    if (own.error?.code === -32002) fail('the non-member is refused everything');
    await page.screenshot({ path: `${shots}/outsider.png`, fullPage: true });
    await context.close();
  }
} catch (e) {
  for (const [user, page] of open)
    await page.screenshot({ path: `${shots}/failed-${user}.png`, fullPage: true }).catch(() => {});
  throw e;
} finally {
  await browser.close();
}
console.log('web_test.mjs: passed');
