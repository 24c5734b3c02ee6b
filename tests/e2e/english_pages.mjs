// The web pages in English (the server runs with Language=en): "/" with its faces and English
// captions, a vote and the thank-you page, then the page for phones and a vote through it.
// No page holds a Russian letter and each names its language as English.
// Usage: node english_pages.mjs http://127.0.0.1:PORT
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const origin = process.argv[2];

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function checkEnglish(page, label) {
  const lang = await page.evaluate(() => document.documentElement.lang);
  check(lang === 'en', `${label}: lang="${lang}"`);
  const html = await page.content();
  check(!/[\u0400-\u04FF]/.test(html), `${label}: a Russian letter in the page`);
  check((await page.title()) === 'Voxtal', `${label}: title ${await page.title()}`);
}

const profile = mkdtempSync(join(tmpdir(), 'voxtal-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(10000);

  await page.goto(`${origin}/`);
  await page.locator('h1', { hasText: 'Voxtal' }).waitFor();
  await checkEnglish(page, 'voting page');
  const alts = await page.locator('p > a > img').evaluateAll((imgs) => imgs.map((i) => i.alt));
  check(JSON.stringify(alts) === JSON.stringify(['Great!', 'OK.', 'So-so...']),
    `captions of the faces: ${JSON.stringify(alts)}`);

  await page.locator('p > a > img').first().click();
  await page.waitForURL((u) => u.pathname === '/m5.htm');
  await page.locator('h1', { hasText: 'Thank you' }).waitFor();
  await checkEnglish(page, 'thank-you page');
  check((await page.locator('a', { hasText: 'Back' }).getAttribute('href')) === '/',
    'the thank-you page links back to "/"');
  console.log('voting page and thank-you page in English, grade 5 sent');

  await page.goto(`${origin}/p`);
  await checkEnglish(page, 'phone page');
  const buttons = await page.locator('button span').allTextContents();
  check(JSON.stringify(buttons) === JSON.stringify(['Great!', 'OK.', 'So-so...']),
    `buttons of the phone page: ${JSON.stringify(buttons)}`);
  await page.locator('form[data-grade="3"] button').click();
  await page.waitForFunction(
    () => document.querySelector('[role=status]').textContent.trim() !== '');
  const status = (await page.getByRole('status').textContent()).trim();
  check(status === 'Grade “3” counted. Thank you!', `status after the vote: ${status}`);
  console.log('phone page in English, grade 3 counted');
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
