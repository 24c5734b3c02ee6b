// Closing the vote against a running server, in the system's Chromium, headless: two phones
// (one with JavaScript, one without) load the page while voting is open; the teacher closes;
// the taps on the loaded pages say "Голосование закрыто." and count nothing; a page loaded now
// has its buttons disabled; the teacher opens again and a tap counts.
//
// Usage: node closing_vote.mjs URL   (URL ends in /p)
// VOXTAL_TEACHER_F9: the command that presses F9 in the results window.
// VOXTAL_PROBE: the command that checks the server's counters (grades 5, 4, 3), as
// "$VOXTAL_PROBE 1,0,0 10".
import { launchChromium } from './chromium.mjs';
import { execSync } from 'node:child_process';

const url = process.argv[2];
const closed = 'Голосование закрыто.';
const counted5 = 'Оценка «5» учтена. Спасибо!';
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true,
  hasTouch: true };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function run(variable, args = '') {
  execSync(`${process.env[variable]} ${args}`, { stdio: 'inherit' });
}

async function statusText(page) {
  return (await page.getByRole('status').textContent()).trim();
}

async function disabledButtons(page) {
  return page.evaluate(() => [...document.querySelectorAll('button')].filter((b) => b.disabled)
    .length);
}

// The press reaches the window in a moment: wait until a freshly loaded page shows the state.
async function waitForState(request, isClosed) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const body = await (await request.get(url)).text();
    if (body.includes(' disabled>') === isClosed) return;
    check(Date.now() < deadline, `the server never became ${isClosed ? 'closed' : 'open'}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const browser = await launchChromium();
try {
  const a = await browser.newContext(phone);
  const pageA = await a.newPage();
  const b = await browser.newContext({ ...phone, javaScriptEnabled: false });
  const pageB = await b.newPage();
  for (const page of [pageA, pageB]) {
    page.setDefaultTimeout(10000);
    await page.goto(url);
    check(await disabledButtons(page) === 0, 'buttons disabled while open');
  }

  run('VOXTAL_TEACHER_F9');
  await waitForState(a.request, true);

  // The page with the script: the tap's answer in the status region, the page stays.
  await pageA.getByRole('button', { name: 'Все классно!' }).tap();
  await pageA.waitForFunction(
    (t) => document.querySelector('[role=status]').textContent.trim() === t, closed);
  console.log('tap on a loaded page: closed');
  // The plain form: led to a page that says so, with its buttons disabled.
  await Promise.all([pageB.waitForURL(/\/p\/closed$/),
    pageB.getByRole('button', { name: 'Все классно!' }).tap()]);
  check(await statusText(pageB) === closed, `form answer: "${await statusText(pageB)}"`);
  check(await disabledButtons(pageB) === 3, 'form answer: buttons not disabled');
  console.log('form on a loaded page: closed');
  run('VOXTAL_PROBE', '0,0,0 10');

  await pageA.reload();
  check(await statusText(pageA) === closed, `reloaded: "${await statusText(pageA)}"`);
  check(await disabledButtons(pageA) === 3, 'reloaded: buttons not disabled');

  run('VOXTAL_TEACHER_F9');
  await waitForState(a.request, false);
  await pageA.reload();
  check(await disabledButtons(pageA) === 0, 'opened again: buttons disabled');
  await pageA.getByRole('button', { name: 'Все классно!' }).tap();
  await pageA.waitForFunction(
    (t) => document.querySelector('[role=status]').textContent.trim() === t, counted5);
  console.log('opened again: counted');
} finally {
  await browser.close();
}
