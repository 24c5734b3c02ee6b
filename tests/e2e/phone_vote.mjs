// The page for phones in the system's Chromium, headless, against a running server with
// IsOneIPOneVoice=1: phones of one address each vote once; taps, reloads and the history
// count nothing more; another site's page visited by a phone that voted adds nothing; a lost
// connection says so; the page fits 320 to 1280 px, portrait and landscape, light and dark,
// and no caption word breaks from 320 px at 100 % text to 390 px at 200 %; the pictures may be
// cached; without JavaScript the plain forms vote the same way.
//
// Usage: node phone_vote.mjs URL            the whole run (URL ends in /p)
//        node phone_vote.mjs URL tap4        one phone taps the middle button once
// With VOXTAL_PROBE set (a command line), the server's counters (grades 5, 4, 3) are checked
// with "$VOXTAL_PROBE 1,0,0 10" after the first vote.
import { launchChromium } from './chromium.mjs';
import { execSync } from 'node:child_process';

const url = process.argv[2];
const mode = process.argv[3] ?? 'full';
const origin = new URL(url).origin;

const hints = ['Все классно!', 'Нормально.', 'Так себе...'];
const counted = (g) => `Оценка «${g}» учтена. Спасибо!`;
const again = (g) => `Вы уже голосовали на этом уроке: «${g}».`;
const otherSite = 'Голосовать можно только со страницы голосования.';
const noConnection = 'Нет связи с компьютером учителя. Попробуйте ещё раз.';

const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true,
  hasTouch: true };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function serverCounts(expected) {
  if (!process.env.VOXTAL_PROBE) return;
  execSync(`${process.env.VOXTAL_PROBE} ${expected} 10`, { stdio: "inherit" });
  console.log(`server counts ${expected}`);
}

async function statusText(page) {
  return (await page.getByRole('status').textContent()).trim();
}

async function waitStatus(page, text) {
  await page.waitForFunction(
    (t) => document.querySelector('[role=status]').textContent.trim() === t, text);
}

// Measures the page as laid out: three buttons named by their captions, at least 64 px tall,
// as wide as the content column, each with its picture loaded; nothing wider than the screen.
async function checkLayout(page, label, fitsScreen = true) {
  await page.waitForFunction(() =>
    [...document.images].length === 3 &&
    [...document.images].every((img) => img.complete && img.naturalWidth === 128));
  const m = await page.evaluate(() => {
    const main = document.querySelector('main').getBoundingClientRect();
    return {
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      scrollWidth: document.documentElement.scrollWidth,
      contentWidth: main.width - 32,
      viewport: document.querySelector('meta[name=viewport]')?.content,
      buttons: [...document.querySelectorAll('form[data-grade] button')].map((b) => {
        const r = b.getBoundingClientRect();
        const img = b.querySelector('img').getBoundingClientRect();
        const span = b.querySelector('span').getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom,
          width: r.width, height: r.height, text: b.textContent.trim(),
          imgInside: img.left >= r.left && img.right <= r.right && img.top >= r.top &&
            img.bottom <= r.bottom && img.width >= 40,
          spanInside: span.left >= r.left && span.right <= r.right + 0.5 && span.width > 20 };
      }),
      background: getComputedStyle(document.body).backgroundColor,
      color: getComputedStyle(document.body).color,
    };
  });
  check(m.viewport === 'width=device-width, initial-scale=1', `${label}: viewport ${m.viewport}`);
  check(m.scrollWidth <= m.innerWidth, `${label}: page ${m.scrollWidth} px wide on ${m.innerWidth}`);
  check(m.buttons.length === 3, `${label}: ${m.buttons.length} buttons`);
  m.buttons.forEach((b, i) => {
    check(b.text === hints[i], `${label}: button ${i + 1} says "${b.text}"`);
    check(b.height >= 64, `${label}: button ${i + 1} is ${b.height} px tall`);
    check(b.width >= m.contentWidth - 1, `${label}: button ${i + 1} is ${b.width} of ${m.contentWidth} px`);
    check(b.left >= 0 && b.right <= m.innerWidth, `${label}: button ${i + 1} leaves the screen`);
    check(b.imgInside && b.spanInside, `${label}: picture or caption of button ${i + 1} misplaced`);
    if (i > 0) check(b.top >= m.buttons[i - 1].bottom, `${label}: buttons ${i} and ${i + 1} overlap`);
  });
  // With larger text the page may scroll.
  if (fitsScreen) check(m.buttons[2].bottom <= m.innerHeight, `${label}: the last button is below the screen`);
  for (const [i, name] of hints.entries()) {
    const n = await page.getByRole('button', { name, exact: true }).count();
    check(n === 1, `${label}: ${n} buttons named "${name}"`);
  }
  console.log(`${label}: ${m.innerWidth}x${m.innerHeight}, buttons ${m.buttons.map((b) => `${Math.round(b.width)}x${Math.round(b.height)}`).join(', ')}`);
  return m;
}

// Sets the browser's text size (its default font size) to percent of the usual 16 px.
async function setTextSize(context, page, percent) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Page.enable');
  await cdp.send('Page.setFontSizes', { fontSizes: { standard: Math.round(16 * percent / 100),
    fixed: Math.round(13 * percent / 100) } });
}

// Measures every word of the captions as laid out: a word whose characters lie on more than one
// line has been broken.
async function checkWordsWhole(page, label) {
  const words = await page.evaluate(() => {
    const out = [];
    for (const span of document.querySelectorAll('form[data-grade] button span')) {
      const node = span.firstChild;
      const text = node.textContent;
      let at = 0;
      for (const word of text.split(/\s+/).filter(Boolean)) {
        const start = text.indexOf(word, at);
        at = start + word.length;
        const range = document.createRange();
        range.setStart(node, start);
        range.setEnd(node, start + word.length);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        out.push({ word, lines: lines.size });
      }
    }
    return out;
  });
  check(words.length === 5, `${label}: ${words.length} caption words`);
  for (const { word, lines } of words) check(lines === 1, `${label}: "${word}" broken over ${lines} lines`);
  console.log(`${label}: every caption word on one line`);
}

function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+/g).map(Number);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

async function newPhone(browser, options = {}) {
  const context = await browser.newContext({ ...phone, ...options });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  return { context, page };
}

// Counts the vote requests the page sends, and how.
function watchVotes(page) {
  const sent = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (/^\/(p\/(vote|form)\/|m\d\.htm)/.test(path)) sent.push(`${r.method()} ${path}`);
  });
  return sent;
}

const browser = await launchChromium();
try {
  if (mode === 'tap4') {
    const { page } = await newPhone(browser);
    await page.goto(url);
    await checkLayout(page, 'phone');
    await page.getByRole('button', { name: hints[1] }).tap();
    await waitStatus(page, counted(4));
    console.log('vote of grade 4 from the phone page counted');
  } else {
    // The first phone: measured, taps 5, then taps again, reloads, goes back and forward.
    const a = await newPhone(browser);
    const sentA = watchVotes(a.page);
    await a.page.goto(url);
    const light = await checkLayout(a.page, 'phone 390 portrait');
    check((await statusText(a.page)) === '', 'the status region starts empty');
    await a.page.getByRole('button', { name: hints[0] }).tap();
    await waitStatus(a.page, counted(5));
    check(new URL(a.page.url()).pathname === '/p', `the tap left the page for ${a.page.url()}`);
    check(sentA.join() === 'POST /p/vote/5', `requests of the tap: ${sentA.join()}`);
    serverCounts('1,0,0');

    const [cookie] = await a.context.cookies(url);
    check(cookie && /^[0-9a-f]{64}$/.test(cookie.value) && cookie.httpOnly &&
      cookie.sameSite === 'Lax' && cookie.path === '/p', `device cookie ${JSON.stringify(cookie)}`);
    const yearLeft = cookie.expires - Date.now() / 1000;
    check(yearLeft > 360 * 86400 && yearLeft < 370 * 86400, `cookie lasts ${yearLeft} s`);

    await a.page.getByRole('button', { name: hints[1] }).tap();
    await waitStatus(a.page, again(5));
    await a.page.reload();
    check((await statusText(a.page)) === '', 'after the reload the status region is empty');
    await a.page.goto(`${origin}/`);
    await a.page.goBack();
    check(new URL(a.page.url()).pathname === '/p', `back at ${a.page.url()}`);
    await a.page.goForward();
    await a.page.goBack();
    await checkLayout(a.page, 'phone after the history');
    check(sentA.join() === 'POST /p/vote/5,POST /p/vote/4',
      `vote requests after reload and history: ${sentA.join()}`);
    console.log('second tap refused; reload and back-forward sent nothing');

    // The teacher's computer cannot be reached: the page says so and stays usable.
    await a.page.route('**/p/vote/**', (route) => route.abort('connectionrefused'));
    await a.page.getByRole('button', { name: hints[2] }).tap();
    await waitStatus(a.page, noConnection);
    await a.page.unroute('**/p/vote/**');
    await a.page.getByRole('button', { name: hints[2] }).tap();
    await waitStatus(a.page, again(5));
    console.log('no connection shown; the buttons still work');

    // Another site's page, visited by the phone that voted: two forms it submits and a fetch
    // it sends to the vote addresses count nothing.
    const elsewhere = 'http://elsewhere.test';
    await a.page.route(`${elsewhere}/**`, (route) => route.fulfill({
      contentType: 'text/html',
      body: `<!DOCTYPE html><html><body>
        <iframe name="sink"></iframe>
        <form id="f1" method="post" action="${origin}/p/form/4" target="sink"></form>
        <form id="f2" method="post" action="${origin}/p/vote/3"></form>
        <script>
          fetch('${origin}/p/vote/3', { method: 'POST', mode: 'no-cors', credentials: 'include' })
            .then(() => { document.title = 'fetched'; }, () => { document.title = 'failed'; });
          document.getElementById('f1').submit();
          setTimeout(() => document.getElementById('f2').submit(), 200);
        </script></body></html>`,
    }));
    await a.page.goto(`${elsewhere}/`);
    await a.page.waitForURL((u) => u.pathname === '/p/vote/3');
    check((await a.page.textContent('body')).trim() === otherSite,
      `another site's form was answered: ${await a.page.textContent('body')}`);
    serverCounts('1,0,0');
    await a.page.unroute(`${elsewhere}/**`);
    await a.page.goto(url);
    await a.page.getByRole('button', { name: hints[1] }).tap();
    await waitStatus(a.page, again(5));
    console.log("another site's forms and fetch counted nothing");

    // The pictures come from /p/ and may be kept; the icon is the server's.
    const pictures = [];
    const p = await newPhone(browser);
    p.page.on('response', (r) => {
      if (/\.png$/.test(new URL(r.url()).pathname)) pictures.push(r);
    });
    await p.page.goto(url);
    await checkLayout(p.page, 'phone for the pictures');
    check(pictures.length === 3, `${pictures.length} pictures loaded`);
    for (const r of pictures) {
      check(/^\/p\/img[345]-\d+\.png$/.test(new URL(r.url()).pathname), `picture at ${r.url()}`);
      const cache = (await r.allHeaders())['cache-control'] ?? '';
      check(/max-age=31536000/.test(cache) && /immutable/.test(cache), `${r.url()}: Cache-Control ${cache}`);
    }
    const icon = await p.context.request.get(`${origin}/favicon.ico`);
    check(icon.status() === 200 && icon.headers()['content-type'] === 'image/png' &&
      (await icon.body()).subarray(1, 4).toString() === 'PNG', `favicon: ${icon.status()}`);
    await p.context.close();
    console.log('pictures under /p/ cached for a year; the favicon is the icon');

    // A second phone behind the same address votes once too.
    const b = await newPhone(browser);
    await b.page.goto(url);
    await b.page.getByRole('button', { name: hints[1] }).tap();
    await waitStatus(b.page, counted(4));
    await b.page.getByRole('button', { name: hints[0] }).tap();
    await waitStatus(b.page, again(4));
    const [cookieB] = await b.context.cookies(url);
    check(cookieB.value !== cookie.value, 'two phones got the same token');
    console.log('second phone behind the same address counted once');

    // Other screens: narrow, wide, landscape, dark, and larger text.
    for (const [width, height, label, options, textSize] of [
      [320, 568, 'phone 320 portrait', {}, 100],
      [844, 390, 'phone 844 landscape', {}, 100],
      [1280, 800, 'desktop 1280', { isMobile: false, hasTouch: false, deviceScaleFactor: 1 }, 100],
      [390, 844, 'phone 390 dark', { colorScheme: 'dark' }, 100],
      [390, 844, 'phone 390 text 150 %', {}, 150],
      [390, 844, 'phone 390 text 200 %', {}, 200],
      [320, 800, 'phone 320 text 200 %', {}, 200],
    ]) {
      const s = await newPhone(browser, { viewport: { width, height }, ...options });
      if (textSize !== 100) await setTextSize(s.context, s.page, textSize);
      await s.page.goto(url);
      const m = await checkLayout(s.page, label, textSize === 100);
      await checkWordsWhole(s.page, label);
      if (options.colorScheme === 'dark') {
        check(luminance(m.background) < 60 && luminance(m.color) > 180,
          `dark: ${m.color} on ${m.background}`);
        check(luminance(light.background) > 200 && luminance(light.color) < 60,
          `light: ${light.color} on ${light.background}`);
      }
      await s.context.close();
    }

    // Without JavaScript: the buttons post a form; the answer page says the same words, and
    // neither its reload nor the history votes again.
    const c = await newPhone(browser, { javaScriptEnabled: false });
    const sentC = watchVotes(c.page);
    await c.page.goto(url);
    await checkLayout(c.page, 'phone without JavaScript');
    await c.page.getByRole('button', { name: hints[2] }).tap();
    await c.page.waitForURL((u) => u.pathname === '/p/counted/3');
    check((await statusText(c.page)) === counted(3), `no script: ${await statusText(c.page)}`);
    await c.page.reload();
    check((await statusText(c.page)) === counted(3), 'the reloaded answer page changed');
    await c.page.getByRole('button', { name: hints[0] }).tap();
    await c.page.waitForURL((u) => u.pathname === '/p/again/3');
    check((await statusText(c.page)) === again(3), `no script, again: ${await statusText(c.page)}`);
    await c.page.goBack();
    await c.page.goForward();
    await c.page.reload();
    check(sentC.join() === 'POST /p/form/3,POST /p/form/5',
      `vote requests without a script: ${sentC.join()}`);
    console.log('without JavaScript: counted once, refused once, reloads sent nothing');
  }
} finally {
  await browser.close();
}
