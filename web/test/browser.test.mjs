// The page in Debian's Chromium, served over HTTP by a small static server:
// what a user pastes, types, picks or drops is listed byte for byte as the
// native program lists it (apart from the header's date and time).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';

import { compiled, countLine, edgeCases, example, native, site, stampLines, withoutStamp } from './native.mjs';
import { serve } from './server.mjs';

const { default: puppeteer } = await import('puppeteer-core').catch((error) => {
  throw new Error(`puppeteer-core is missing: run npm ci in web/ (${error.message})`);
});

// Debian's Chromium unless CHROMIUM names another.
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const screenshot = process.env.ZENDRIK_SCREENSHOT ?? path.join(site, '..', 'screenshot.png');

let server;
let work;

async function launch(extraArgs = []) {
  const profile = await mkdtemp(path.join(work, 'profile-'));
  return puppeteer.launch({
    executablePath: chromium,
    headless: false, // the flags below say how
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      ...extraArgs,
    ],
  });
}

async function openPage(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForSelector('#loading', { hidden: true });
  return page;
}

async function setComment(page, includeHex) {
  if ((await page.$eval('#hex-comment', (box) => box.checked)) !== includeHex) await page.click('#hex-comment');
}

// Waits for the listing that the last request started; the page's state then.
async function listed(page) {
  await page.waitForFunction(
    () =>
      document.querySelector('#listing').getAttribute('aria-busy') === 'false' &&
      (!document.querySelector('#download').hidden ||
        document.querySelector('#summary').textContent.startsWith('Could not')),
    { timeout: 120_000 },
  );
  assert.deepEqual(page.errors, []);
  return page.evaluate(() => ({
    summary: document.querySelector('#summary').textContent,
    more: document.querySelector('#more').textContent,
    name: document.querySelector('#download').getAttribute('download'),
    shownLines: document.querySelector('#listing').textContent.split('\n').length - 1,
    marked: document.querySelectorAll('#listing mark.unknown').length,
  }));
}

async function pickAndList(page, file, includeHex) {
  await (await page.$('#file')).uploadFile(file);
  await setComment(page, includeHex);
  await page.click('#disassemble');
  return listed(page);
}

// The bytes behind the download link.
async function downloaded(page) {
  const base64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(document.querySelector('#download').href)).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

// For listings too large to pass around: the size and SHA-256 of the
// download without its date and time lines, computed in the page.
async function downloadedDigest(page) {
  return page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(document.querySelector('#download').href)).arrayBuffer());
    const ends = [];
    for (let at = 0; ends.length < 4; at = ends[ends.length - 1]) ends.push(bytes.indexOf(10, at) + 1);
    const rest = new Uint8Array(bytes.length - (ends[3] - ends[1]));
    rest.set(bytes.subarray(0, ends[1]));
    rest.set(bytes.subarray(ends[3]), ends[1]);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rest));
    return { size: rest.length, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
  });
}

function digest(bytes) {
  return { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
}

// The header's date and time as the browser's languages write them, at any
// second from `from` to now.
async function stampsSince(page, from) {
  return page.evaluate((start) => {
    const plain = (text) => text.replace(/[\u00a0\u202f]/g, ' ');
    const dates = new Set();
    const times = new Set();
    for (let t = Math.floor(start / 1000) * 1000; t <= Date.now() + 1000; t += 1000) {
      dates.add(plain(new Intl.DateTimeFormat(navigator.languages, { dateStyle: 'short' }).format(t)));
      times.add(plain(new Intl.DateTimeFormat(navigator.languages, { timeStyle: 'medium' }).format(t)));
    }
    return { dates: [...dates], times: [...times] };
  }, from);
}

function assertStamp(listing, stamps) {
  const [date, time] = stampLines(listing);
  assert.ok(stamps.dates.some((d) => date.endsWith(` ${d}`)), `${date} is none of ${stamps.dates}`);
  assert.ok(stamps.times.some((t) => time.endsWith(` ${t}`)), `${time} is none of ${stamps.times}`);
  assert.doesNotMatch(date + time, /[\u00a0\u202f]/);
}

// Records, in the page, each value the progress bar shows and the longest
// pause of the page's main thread.
async function watchProgress(page) {
  await page.evaluate(() => {
    const bar = document.querySelector('#progress');
    window.progressSeen = [];
    new MutationObserver(() => {
      if (!bar.hidden) window.progressSeen.push(bar.value / bar.max);
    }).observe(bar, { attributes: true, attributeFilter: ['value'] });
    window.longestPause = 0;
    let last = performance.now();
    window.ticker = setInterval(() => {
      const now = performance.now();
      window.longestPause = Math.max(window.longestPause, now - last);
      last = now;
    }, 10);
  });
}

async function progressWatched(page) {
  return page.evaluate(() => {
    clearInterval(window.ticker);
    return { seen: window.progressSeen, longestPause: window.longestPause };
  });
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), 'zendrik-browser-'));
  server = await serve(site);
});

after(async () => {
  await server?.close();
  await rm(work, { recursive: true, force: true });
});

describe('the page in Chromium', () => {
  let browser;
  let page;
  let downloads;

  before(async () => {
    browser = await launch();
    await browser
      .defaultBrowserContext()
      .overridePermissions(server.url.replace(/\/$/, ''), ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    downloads = await mkdtemp(path.join(work, 'downloads-'));
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    page = await openPage(browser);
  });

  after(async () => {
    await browser?.close();
  });

  it('has a label for every control and reaches them with the keyboard', async () => {
    const unlabelled = await page.$$eval('input, textarea', (controls) =>
      controls.filter((c) => c.labels.length === 0).map((c) => c.id),
    );
    assert.deepEqual(unlabelled, []);
    await page.evaluate(() => document.activeElement.blur());
    const reached = [];
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ['hex', 'file', 'hex-comment', 'disassemble']) assert.ok(reached.includes(id), `${id}: ${reached}`);
    assert.equal(await page.$eval('#hex-comment', (box) => box.checked), true);
  });

  it('lists the pasted example with the comment, and copies it', async () => {
    const bytes = await readFile(example);
    const from = await page.evaluate(() => Date.now());
    await page.evaluate((text) => navigator.clipboard.writeText(text), bytes.toString('latin1'));
    await page.click('#hex');
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyV');
    await page.keyboard.up('Control');
    assert.equal(await page.$eval('#hex', (box) => box.value), bytes.toString('latin1').replace('\r\n', '\n'));
    await page.click('#disassemble');
    const state = await listed(page);
    const listing = await downloaded(page);
    const expected = await native(bytes, true);
    assert.deepEqual(withoutStamp(listing), withoutStamp(expected.listing));
    assertStamp(listing, await stampsSince(page, from));
    assert.equal(state.name, 'listing.asm');
    assert.equal(state.more, '');
    assert.equal(state.shownLines, expected.listing.toString('latin1').split('\r\n').length - 1);
    assert.doesNotMatch(state.summary, /unknown/i);
    await page.screenshot({ path: screenshot, fullPage: true });

    await page.click('#copy');
    await page.waitForFunction(() => document.querySelector('#copy-note').textContent !== '');
    assert.equal(await page.$eval('#copy-note', (note) => note.textContent), 'Copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), listing.toString('latin1'));
  });

  it('lists the typed example without the comment, from the keyboard alone', async () => {
    const bytes = await readFile(example);
    await page.$eval('#hex', (box) => {
      box.value = '';
    });
    await page.type('#hex', bytes.toString('latin1').trimEnd());
    await page.focus('#hex-comment');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#hex-comment', (box) => box.checked), false);
    await page.focus('#hex');
    await page.keyboard.down('Control');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Control');
    await listed(page);
    const expected = await native(bytes, false);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp(expected.listing));
  });

  it('lists a picked file of compiled code and downloads it as NAME.asm', async () => {
    for (const includeHex of [true, false]) {
      const state = await pickAndList(page, compiled, includeHex);
      const listing = await downloaded(page);
      const expected = await native(await readFile(compiled), includeHex);
      assert.deepEqual(withoutStamp(listing), withoutStamp(expected.listing));
      assert.equal(state.name, 'interp_z80.asm');
      if (includeHex) {
        // The browser's own download: the name and the bytes it saves.
        await page.click('#download');
        const saved = path.join(downloads, 'interp_z80.asm');
        for (let i = 0; i < 200 && !existsSync(saved); i += 1) await sleep(50);
        assert.deepEqual(await readdir(downloads), ['interp_z80.asm']);
        assert.deepEqual(await readFile(saved), listing);
      }
    }
  });

  it('lists a file dropped on the page', async () => {
    const bytes = Buffer.from('F5\rC9DDE5\x1aFF', 'latin1');
    await page.evaluate((base64) => {
      const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'dropped.txt');
      const transfer = new DataTransfer();
      transfer.items.add(file);
      for (const type of ['dragover', 'drop']) {
        document.querySelector('#drop').dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      }
    }, bytes.toString('base64'));
    assert.match(await page.$eval('#source', (note) => note.textContent), /dropped\.txt/);
    await setComment(page, true);
    await page.click('#disassemble');
    const state = await listed(page);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(bytes, true)).listing));
    assert.equal(state.name, 'dropped.asm');
  });

  it('lists small files at the edges of the first-line rule as the program does', async () => {
    for (const { name, why, bytes } of edgeCases) {
      const file = path.join(work, name);
      await writeFile(file, bytes);
      for (const includeHex of [true, false]) {
        const state = await pickAndList(page, file, includeHex);
        const expected = await native(bytes, includeHex);
        const context = `${why} (${name}), comment ${includeHex}`;
        assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp(expected.listing), context);
        assert.equal(state.name, name.replace(/\.hex$/, '.asm'), context);
        const line = countLine(expected.console);
        if (line === '') {
          assert.doesNotMatch(state.summary, /unknown/i, context);
          assert.equal(state.marked, 0, context);
        } else {
          assert.ok(state.summary.includes(line), `${context}: ${state.summary}`);
          assert.equal(state.marked, Number(line.match(/\d+/)[0]), context);
        }
      }
    }
  });

  it('lists a 30 MB file in the worker with a moving progress bar and a responsive page', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const size = 30_000_000;
    const bytes = Buffer.from(`${code.repeat(Math.ceil(size / code.length)).slice(0, size)}ZZ\r\n`, 'latin1');
    const file = path.join(work, 'big.hex');
    await writeFile(file, bytes);
    const expected = await native(bytes, true);
    await (await page.$('#file')).uploadFile(file);
    await setComment(page, true);
    await watchProgress(page);
    const started = Date.now();
    await page.click('#disassemble');
    assert.equal(await page.$eval('#listing', (l) => l.getAttribute('aria-busy')), 'true');
    const state = await listed(page);
    const seconds = (Date.now() - started) / 1000;
    const { seen, longestPause } = await progressWatched(page);
    console.log(`30 MB: listed in ${seconds.toFixed(1)} s; progress values ${seen.length}; longest pause ${longestPause.toFixed(0)} ms`);
    assert.deepEqual(await downloadedDigest(page), digest(withoutStamp(expected.listing)));
    // The bar moved through values between empty and full, never back.
    assert.ok(seen.filter((v) => v > 0 && v < 1).length >= 5, `${seen}`);
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b));
    assert.equal(await page.$eval('#progress', (bar) => bar.hidden), true);
    assert.ok(longestPause < 1000, `the page stood still for ${longestPause} ms`);
    assert.ok(seconds < 30, `${seconds} s`);
    const lines = expected.listing.toString('latin1').split('\r\n').length - 1;
    assert.equal(state.shownLines, 5000);
    assert.ok(state.more.includes(`${(lines - 5000).toLocaleString('en-US')} more lines`), state.more);
    assert.ok(state.summary.includes(countLine(expected.console)), state.summary);
    assert.equal(await page.$eval('#copy', (button) => button.disabled), true);
  });

  it('holds a paste of many megabytes aside and lists it as a CR ends the line', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const text = `${code.repeat(2000)}\rC9`; // 8 MB, then a lone CR
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.$eval('#hex', (box) => {
      box.value = '';
    });
    await page.click('#hex');
    await watchProgress(page);
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyV');
    await page.keyboard.up('Control');
    await page.waitForSelector('#pasted', { visible: true });
    assert.equal(await page.$eval('#hex', (box) => box.value), '');
    await page.click('#disassemble');
    await listed(page);
    const { longestPause } = await progressWatched(page);
    console.log(`8 MB paste: longest pause ${longestPause.toFixed(0)} ms`);
    assert.ok(longestPause < 1000, `the page stood still for ${longestPause} ms`);
    // As a text box has it: the lone CR is a line break.
    const expected = await native(Buffer.from(`${code.repeat(2000)}\n`, 'latin1'), true);
    assert.deepEqual(await downloadedDigest(page), digest(withoutStamp(expected.listing)));
    assert.equal(await page.$eval('#download', (a) => a.getAttribute('download')), 'listing.asm');
  });
});

describe('the page in another language', () => {
  it("writes the header's date and time in the browser's formats", async () => {
    const browser = await launch(['--accept-lang=de-DE,de']);
    try {
      const page = await openPage(browser);
      assert.equal(await page.evaluate(() => navigator.language), 'de-DE');
      const from = await page.evaluate(() => Date.now());
      const state = await pickAndList(page, example, true);
      const listing = await downloaded(page);
      const stamps = await stampsSince(page, from);
      assertStamp(listing, stamps);
      assert.match(stampLines(listing)[0], /^; Date: \d{2}\.\d{2}\.\d{2}$/);
      assert.equal(state.name, 'copy_checksum.asm');
    } finally {
      await browser.close();
    }
  });
});

describe('the page opened as a file', () => {
  it('says that it must be served', async () => {
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(path.join(site, 'index.html')).href);
      await sleep(500);
      assert.equal(await page.$eval('#loading', (note) => note.hidden), false);
      assert.match(await page.$eval('#loading', (note) => note.textContent), /serve/);
    } finally {
      await browser.close();
    }
  });
});
