// A pupil's vote from a real browser: the system's Chromium, headless, opens the voting page,
// checks the three faces, clicks the middle one, sees the thanks page and is taken back to
// the voting page by it within about 5 seconds.
// Usage: node browser_vote.mjs http://127.0.0.1:PORT/
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const url = process.argv[2];
const backWithinMs = 5000;

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function votingPageShown(page) {
  await page.locator('h1', { hasText: 'Вокстал' }).waitFor({ timeout: 10000 });
  check((await page.title()) === 'Вокстал', `title of the voting page: ${await page.title()}`);
  const faces = page.locator('p > a > img');
  check((await faces.count()) === 3, `faces on the voting page: ${await faces.count()}`);
  // Every picture has arrived and decoded at its own size.
  await page.waitForFunction(() =>
    [...document.images].every((img) => img.complete && img.naturalWidth > 0));
  const shown = await faces.evaluateAll((imgs) =>
    imgs.map((img) => ({
      src: new URL(img.src).pathname,
      href: new URL(img.parentElement.href).pathname,
      alt: img.alt,
      width: img.naturalWidth,
      height: img.naturalHeight,
    })));
  const expected = [
    { src: '/img5.png', href: '/m5.htm', alt: 'Все классно!' },
    { src: '/img4.png', href: '/m4.htm', alt: 'Нормально.' },
    { src: '/img3.png', href: '/m3.htm', alt: 'Так себе...' },
  ];
  expected.forEach((want, i) => {
    const got = shown[i];
    check(got.src === want.src && got.href === want.href && got.alt === want.alt,
      `face ${i + 1}: ${JSON.stringify(got)}`);
    check(got.width === 128 && got.height === 128, `face ${i + 1} is ${got.width}x${got.height}`);
  });
  return faces;
}

const profile = mkdtempSync(join(tmpdir(), 'voxtal-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(10000);

  await page.goto(url);
  const faces = await votingPageShown(page);
  console.log('voting page shown with the three faces');

  // The middle face is grade 4.
  await faces.nth(1).click();
  await page.waitForURL((u) => u.pathname === '/m4.htm');
  await page.locator('h1', { hasText: 'Спасибо' }).waitFor();
  const thanksAt = Date.now();
  check((await page.title()) === 'Вокстал', `title of the thanks page: ${await page.title()}`);
  const back = page.locator('a', { hasText: 'Назад' });
  check((await back.getAttribute('href')) === '/', 'the thanks page links back to "/"');
  console.log('thanks page shown');

  await page.waitForURL((u) => u.pathname === '/', { timeout: backWithinMs + 2000 });
  const backAfter = Date.now() - thanksAt;
  await votingPageShown(page);
  check(backAfter <= backWithinMs, `back on the voting page only after ${backAfter} ms`);
  console.log(`back on the voting page after ${backAfter} ms`);
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
