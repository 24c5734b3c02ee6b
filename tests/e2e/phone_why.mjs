// A pupil's comment from the page for phones in the system's Chromium, headless, with a
// phone's profile: a counted vote brings the field and its counter, a comment sent is answered
// in the status region and its field goes; a second one for the same vote is refused in words.
//
// Usage: node phone_why.mjs URL COMMENT    (URL ends in /p)
import { launchChromium } from './chromium.mjs';

const [url, comment] = process.argv.slice(2);
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true,
  hasTouch: true };

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function waitStatus(page, text) {
  await page.waitForFunction(
    (t) => document.querySelector('[role=status]').textContent.trim() === t, text);
}

const browser = await launchChromium();
try {
  const context = await browser.newContext(phone);
  const page = await context.newPage();
  await page.goto(url);
  const field = page.getByLabel('Почему? (необязательно)');
  check(!(await field.isVisible()), 'the field shows before a vote');
  await page.getByRole('button', { name: 'Все классно!' }).tap();
  await waitStatus(page, 'Оценка «5» учтена. Спасибо!');
  await field.waitFor({ state: 'visible' });
  const counter = page.locator('#why-count');
  check((await counter.textContent()) === '0 / 200', 'the counter starts at 0 / 200');
  await field.fill(comment);
  check((await counter.textContent()) === `${comment.length} / 200`,
    `the counter follows the field: ${await counter.textContent()}`);
  await page.getByRole('button', { name: 'Отправить' }).tap();
  await waitStatus(page, 'Комментарий передан учителю.');
  await field.waitFor({ state: 'hidden' });
  console.log('comment sent and answered');

  // A second comment for the same vote, sent as the page's script sends it.
  const second = await page.evaluate(async () => {
    const r = await fetch('/p/why', { method: 'POST', body: new URLSearchParams({ why: 'ещё' }) });
    return [r.status, await r.text()];
  });
  check(second[0] === 409 && second[1] === 'Вы уже отправили комментарий на этом уроке.',
    `a second comment: ${second}`);
  console.log('a second comment refused');
} finally {
  await browser.close();
}
