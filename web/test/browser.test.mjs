// The page in Debian's Chromium, served over HTTP by a small static server:
// what a user pastes, types, picks or drops is listed byte for byte as the
// native program lists it (apart from the header's date and time).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { promisify } from 'node:util';

import { compiled, countLine, edgeCases, example, native, nativeSource, site, stampLines, withoutStamp } from './native.mjs';

const run = promisify(execFile);

const examplePath = example;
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

// A browser whose pages of the site may use the clipboard.
async function launchWithClipboard() {
  const browser = await launch();
  await browser
    .defaultBrowserContext()
    .overridePermissions(server.url.replace(/\/$/, ''), ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  return browser;
}

async function openPage(browser, url = server.url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(new Error(`${response.status()} ${response.url()}`));
  });
  page.errors = errors;
  await page.goto(url);
  await page.waitForSelector('#loading', { hidden: true });
  return page;
}

async function setComment(page, includeHex) {
  if ((await page.$eval('#hex-comment', (box) => box.checked)) !== includeHex) await page.click('#hex-comment');
}

// The number of the last request the page has finished (listed or failed).
const runNumber = (page) => page.$eval('#listing', (l) => Number(l.dataset.run ?? 0));

// The page's state once it is no longer busy.
async function state(page) {
  await page.waitForFunction(
    () => {
      const download = document.querySelector('#download');
      return document.querySelector('#listing').getAttribute('aria-busy') === 'false' && (download.hidden || download.dataset.files === 'made');
    },
    { timeout: 120_000 },
  );
  assert.deepEqual(page.errors, []);
  return page.evaluate(() => ({
    summary: document.querySelector('#summary').textContent,
    name: document.querySelector('#download').getAttribute('download'),
    shown: !document.querySelector('#download').hidden,
    hexName: document.querySelector('#download-hex').hidden
      ? null
      : document.querySelector('#download-hex').getAttribute('download'),
    rows: document.querySelectorAll('#listing .row').length,
    marked: document.querySelectorAll('#listing mark.unknown').length,
    notes: [...document.querySelectorAll('#input-notes p.input-note')].map((p) => p.textContent),
    offer: document.querySelector('#offer')?.textContent ?? null,
    source: document.querySelector('#source').textContent,
    stale: !document.querySelector('#stale').hidden,
    fileShown: document.querySelector('#file').files[0]?.name ?? null,
  }));
}

// Waits for a request after the one numbered `before` to finish; where it
// does not, the error says what the page shows instead.
async function listedAfter(page, before) {
  try {
    await page.waitForFunction((b) => Number(document.querySelector('#listing').dataset.run ?? 0) > b, { timeout: 120_000 }, before);
  } catch (error) {
    const shows = await page.evaluate(() => ({
      run: document.querySelector('#listing').dataset.run,
      phase: document.querySelector('#listing').dataset.phase,
      busy: document.querySelector('#listing').getAttribute('aria-busy'),
      progress: document.querySelector('#progress-text').textContent,
      summary: document.querySelector('#summary').textContent,
      file: document.querySelector('#file').files[0]?.name ?? null,
    }));
    throw new Error(`${error.message}: the page shows ${JSON.stringify(shows)}; its errors: ${page.errors.join('; ')}`);
  }
  return state(page);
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
  return state(page);
}

// Chooses the file in the file input, after clearing it as a click on the
// input does, so that the same file picked again is a change.
async function chooseFile(page, file) {
  await page.$eval('#file', (input) => {
    input.value = '';
  });
  await (await page.$('#file')).uploadFile(file);
}

// Picks the file, which the page lists at once, and waits for that listing.
async function pickFile(page, file) {
  const before = await runNumber(page);
  await chooseFile(page, file);
  return listedAfter(page, before);
}

// Sets the reading and the checkbox, lets a re-list they cause end, then
// picks the file.
async function pickAndList(page, file, includeHex, reading = 'exact') {
  await page.select('#read-as', reading);
  await setComment(page, includeHex);
  await state(page);
  return pickFile(page, file);
}

// Drops a file with the given bytes on the page, as a browser's drop does.
async function dropFile(page, name, bytes) {
  await page.evaluate(
    (fileName, base64) => {
      const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], fileName);
      const transfer = new DataTransfer();
      transfer.items.add(file);
      for (const type of ['dragover', 'drop']) {
        document.querySelector('#drop').dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    },
    name,
    bytes.toString('base64'),
  );
}

// The bytes behind the download link, once its file is made.
async function downloaded(page, link = '#download') {
  await page.waitForSelector(`${link}[href]`);
  const base64 = await page.evaluate(async (selector) => {
    const bytes = new Uint8Array(await (await fetch(document.querySelector(selector).href)).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  }, link);
  return Buffer.from(base64, 'base64');
}

// For listings too large to pass around: the size and SHA-256 of the
// download without its date and time lines, computed in the page.
async function downloadedDigest(page) {
  await page.waitForSelector('#download[href]');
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

// Records, in the page, each value the progress bar shows, and what the
// page shows once the first lines are in sight while the rest of the listing
// is gathered (the listing's data-phase "gathering").
async function watchProgress(page) {
  await page.evaluate(() => {
    const bar = document.querySelector('#progress');
    const listing = document.querySelector('#listing');
    window.progressSeen = [];
    window.whileGathering = null;
    window.progressObserver?.disconnect();
    window.progressObserver = new MutationObserver(() => {
      if (!bar.hidden) window.progressSeen.push(bar.value / bar.max);
      if (window.whileGathering === null && listing.dataset.phase === 'gathering') {
        window.whileGathering = {
          busy: listing.getAttribute('aria-busy'),
          cancel: !document.querySelector('#cancel').hidden,
          progress: !bar.hidden,
          progressText: document.querySelector('#progress-text').textContent,
          rows: listing.querySelectorAll('.row[data-address]').length,
          download: !document.querySelector('#download').hidden,
          copy: !document.querySelector('#copy').disabled,
        };
      }
    });
    window.progressObserver.observe(document.body, { attributes: true, subtree: true, attributeFilter: ['value', 'data-phase'] });
  });
}

async function progressWatched(page) {
  return page.evaluate(() => {
    window.progressObserver.disconnect();
    return { seen: window.progressSeen, whileGathering: window.whileGathering };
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
    browser = await launchWithClipboard();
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
    for (let i = 0; i < 6; i += 1) {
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
    assert.match(state.summary, new RegExp(`^${expected.listing.toString('latin1').split('\r\n').length - 1} lines`));
    assert.doesNotMatch(state.summary, /unknown/i);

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
        for (let i = 0; i < 1200 && !existsSync(saved); i += 1) await sleep(50); // the file as the browser saves it
        assert.deepEqual(await readdir(downloads), ['interp_z80.asm']);
        assert.deepEqual(await readFile(saved), listing);
      }
    }
  });

  it('saves the listing when Download is chosen before its file is made', async () => {
    await setComment(page, true);
    await state(page);
    const file = path.join(work, 'early.hex');
    await writeFile(file, await readFile(compiled));
    // Chosen with the keyboard as soon as the link is offered: its file is
    // made in the tasks after that.
    await page.evaluate(() => {
      const link = document.querySelector('#download');
      window.early = null;
      const observer = new MutationObserver(() => {
        if (link.hidden || link.hasAttribute('href') || link.download !== 'early.asm') return;
        observer.disconnect();
        link.focus();
        link.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        window.early = { role: link.getAttribute('role'), focused: document.activeElement === link, note: document.querySelector('#copy-note').textContent };
      });
      observer.observe(link, { attributes: true });
    });
    await pickFile(page, file);
    const saved = path.join(downloads, 'early.asm');
    for (let i = 0; i < 1200 && !existsSync(saved); i += 1) await sleep(50); // the file as the browser saves it
    assert.deepEqual(await page.evaluate(() => window.early), { role: 'button', focused: true, note: 'Making the file; it is saved in a moment.' });
    assert.deepEqual(await readFile(saved), await downloaded(page));
    assert.equal(await page.$eval('#copy-note', (note) => note.textContent), '');
    assert.equal(await page.$eval('#download', (link) => link.hasAttribute('role')), false);
    await rm(saved);
  });

  it("lists a dropped file at once and shows it as the file input's file", async () => {
    const bytes = Buffer.from('F5\rC9DDE5\x1aFF', 'latin1');
    await setComment(page, true);
    await state(page);
    const before = await runNumber(page);
    await dropFile(page, 'dropped.txt', bytes);
    const after = await listedAfter(page, before);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(bytes, true)).listing));
    assert.equal(after.name, 'dropped.asm');
    assert.equal(after.fileShown, 'dropped.txt');
    assert.equal(after.source, 'Input: dropped.txt (12 bytes).');
    assert.match(after.notes[0], /^Read as the program reads it: the first line, 8 characters, ended by a Ctrl-Z; 1 more line/);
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

  it('lists a 30 MB file in the worker with a moving progress bar, busy and cancellable until the whole listing is gathered', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const size = 30_000_000;
    const bytes = Buffer.from(`${code.repeat(Math.ceil(size / code.length)).slice(0, size)}ZZ\r\n`, 'latin1');
    const file = path.join(work, 'big.hex');
    await writeFile(file, bytes);
    const expected = await native(bytes, true);
    const lines = expected.listing.toString('latin1').split('\r\n').length - 1;
    await page.select('#read-as', 'auto');
    await setComment(page, true);
    await state(page);
    // With four cores, the lines are shown from the first pass while a second
    // worker gathers the listing; with two, one pass does both.
    const session = await page.createCDPSession();
    let after;
    try {
      for (const cores of [4, 2]) {
        await session.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
        await watchProgress(page);
        after = await pickFile(page, file);
        const { seen, whileGathering } = await progressWatched(page);
        assert.deepEqual(await downloadedDigest(page), digest(withoutStamp(expected.listing)), `${cores} cores`);
        // The bar moved through values between empty and full, never back
        // within a phase (reading, then gathering).
        assert.ok(seen.filter((v) => v > 0 && v < 1).length >= 5, `${cores} cores: ${seen}`);
        const drops = seen.filter((v, i) => i > 0 && v < seen[i - 1]).length;
        assert.ok(drops <= (cores === 4 ? 1 : 0), `${cores} cores: ${seen}`);
        if (cores === 4 && whileGathering !== null) {
          // With the first lines in sight and the rest still gathered: busy,
          // the bar and Cancel on, the downloads not yet offered. (On a busy
          // machine the second worker may end first, and the page goes from
          // reading to listed at once; the state tests check what the
          // gathering phase shows.)
          assert.deepEqual(
            { ...whileGathering, progressText: undefined },
            { busy: 'true', cancel: true, progress: true, progressText: undefined, rows: whileGathering.rows, download: false, copy: false },
          );
          assert.ok(whileGathering.rows > 10, `${whileGathering.rows} rows`);
          assert.match(whileGathering.progressText, /^Gathering the whole listing: \d+%$/);
        } else if (cores === 2) {
          assert.equal(whileGathering, null);
        }
        assert.equal(await page.$eval('#progress', (bar) => bar.hidden), true);
        assert.equal(await page.$eval('#cancel', (button) => button.hidden), true);
        assert.ok(after.summary.startsWith(`${lines.toLocaleString('en-US')} lines`), after.summary);
      }
    } finally {
      await session.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: 2 }).catch(() => {});
      await session.detach();
    }

    // Every line is reachable by scrolling: the last ones at the end.
    await page.$eval('#listing', (box) => box.scrollTo(0, box.scrollHeight));
    await page.waitForFunction(() => [...document.querySelectorAll('#listing .row')].some((row) => row.textContent === '.end'));
    const end = await rowsInSight(page);
    assert.deepEqual(end.slice(-3).map((row) => row.text), [' .db $ZZ   ;Unknown opcode: ZZ', '', '.end']);
    assert.ok(await page.$eval('#listing', (box) => box.scrollHeight < 33_000_000 && box.scrollHeight > 1_000_000));
    // Search from the top finds a line far past the first 5,000.
    await page.$eval('#listing', (box) => box.scrollTo(0, 0));
    await page.type('#find', 'OPCODE: zz');
    await page.focus('#find');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#find-note').textContent !== '');
    const note = await page.$eval('#find-note', (n) => n.textContent);
    const found = Number(/^Line ([\d,]+)/.exec(note)[1].replaceAll(',', ''));
    assert.equal(found, lines - 2, note);
    assert.ok((await rowsInSight(page)).some((row) => row.marked && row.text.includes('Unknown opcode: ZZ')));
    // A mnemonic, backwards from the top: the last HALT, millions of lines down.
    await page.$eval('#find', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
    await page.$eval('#listing', (box) => box.scrollTo(0, 0));
    await page.type('#find', 'halt');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Shift');
    await page.waitForFunction(() => /HALT|at /.test(document.querySelector('#find-note').textContent) && document.querySelector('#listing .row.marked'));
    const halt = await page.$eval('#find-note', (n) => n.textContent);
    assert.ok(Number(/^Line ([\d,]+)/.exec(halt)[1].replaceAll(',', '')) > lines - 3000, halt);
    assert.ok((await rowsInSight(page)).some((row) => row.marked && row.text.startsWith(' HALT')));
    await page.$eval('#find', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
    assert.ok(after.summary.includes(countLine(expected.console)), after.summary);
    assert.equal(await page.$eval('#copy', (button) => button.disabled), true);
    assert.deepEqual(after.notes, [
      'Read as the program reads it: the first line, 30,000,002 characters.',
      'Reading picked from the content: it is text.',
      '2 characters are not hexadecimal (line 1, columns 30000001 and 30000002).',
    ]);

    // An option changed on an input this large marks the listing out of date
    // and lists it again only when asked.
    const relisted = await runNumber(page);
    await page.click('#hex-comment');
    const marked = await state(page);
    assert.equal(marked.stale, true);
    assert.equal(await runNumber(page), relisted);
    await page.click('#relist');
    const again = await listedAfter(page, relisted);
    assert.equal(again.stale, false);
    assert.deepEqual(await downloadedDigest(page), digest(withoutStamp((await native(bytes, false)).listing)));
  });

  it('holds a paste of many megabytes aside and lists it as a CR ends the line', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const text = `${code.repeat(2000)}\rC9`; // 8 MB, then a lone CR
    await setComment(page, true);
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
    const { seen } = await progressWatched(page);
    assert.ok(seen.some((v) => v > 0 && v < 1), `${seen}`);
    // As a text box has it: the lone CR is a line break.
    const expected = await native(Buffer.from(`${code.repeat(2000)}\n`, 'latin1'), true);
    assert.deepEqual(await downloadedDigest(page), digest(withoutStamp(expected.listing)));
    assert.equal(await page.$eval('#download', (a) => a.getAttribute('download')), 'listing.asm');
  });
});

describe('the page reads the files people have, and says what it read', () => {
  const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
  const fixture = (name) => path.join(fixtures, name);
  let browser;
  let page;
  let expectedLine;
  let expectedListing;

  before(async () => {
    browser = await launch();
    page = await openPage(browser);
    expectedLine = await readFile(fixture('interp.line.hex'));
    expectedListing = withoutStamp((await native(expectedLine, true)).listing);
  });

  after(async () => {
    await browser?.close();
  });

  // Everything the page shows must come with a note on how it was read.
  function assertNoted(after, pattern) {
    assert.ok(after.notes.length > 0, 'no note');
    assert.match(after.notes[0], pattern);
  }

  it('lists each form of the program as the program lists its hex line', async () => {
    // Automatically: Intel HEX, a binary file, a dump where the program would
    // meet characters that are not hexadecimal; xxd -p (only hex digits, in
    // lower case) as the program reads it, with the dump offered.
    const forms = [
      { name: 'interp.ihx', read: /^Read as Intel HEX: 2,601 bytes at 0000h–0A28h in 10 blocks\.$/, why: 'its first line is an Intel HEX record' },
      { name: 'interp.bin', read: /^Read as a binary file: 2,601 bytes\.$/, why: 'it holds a NUL byte' },
      { name: 'interp-xxd.txt', read: /^Read as a hex dump: 2,601 bytes from \d+ lines at 0000h–0A28h\.$/, why: /^it reads whole as a hex dump/, back: true },
      { name: 'interp-hexdump-C.txt', read: /^Read as a hex dump: 2,601 bytes/, why: /^it reads whole as a hex dump/, back: true },
      { name: 'interp-od.txt', read: /^Read as a hex dump: 2,601 bytes .* \(its addresses in octal\)\.$/, why: /^it reads whole as a hex dump/, back: true },
      { name: 'interp-xxd-p.txt', offered: true },
    ];
    for (const { name, read, why, back, offered } of forms) {
      let after = await pickAndList(page, fixture(name), true, 'auto');
      const base = name.replace(/\.[^.]*$/, '');
      if (offered) {
        // As the program reads it first, with the dump offered.
        assertNoted(after, /^Read as the program reads it: the first line/);
        assert.equal(after.offer, 'Read as a hex dump', name);
        assert.equal(after.hexName, null, name);
        const before = await runNumber(page);
        await page.click('#offer');
        after = await listedAfter(page, before);
        assertNoted(after, /^Read as a hex dump: 2,601 bytes from \d+ lines/);
        assert.equal(await page.$eval('#read-as', (select) => select.value), 'dump');
        assert.equal(after.offer, null, name);
      } else {
        assertNoted(after, read);
        const reason = after.notes[1].replace(/^Reading picked from the content: (.*)\.$/, '$1');
        if (typeof why === 'string') assert.equal(reason, why, name);
        else assert.match(reason, why, name);
        assert.equal(await page.$eval('#read-as', (select) => select.value), 'auto');
        assert.equal(after.offer, back ? 'Read as the program reads it' : null, name);
      }
      assert.deepEqual(withoutStamp(await downloaded(page)), expectedListing, name);
      assert.equal(after.name, `${base}.asm`);
      assert.equal(after.hexName, `${base}.line.hex`);
      assert.deepEqual(await downloaded(page, '#download-hex'), Buffer.concat([expectedLine, Buffer.from('\n')]), name);
      if (back) {
        // One click gives the program's own reading of the file.
        const before = await runNumber(page);
        await page.click('#offer');
        const exact = await listedAfter(page, before);
        assertNoted(exact, /^Read as the program reads it: the first line/);
        assert.equal(await page.$eval('#read-as', (select) => select.value), 'exact');
        assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(await readFile(fixture(name)), true)).listing), name);
      }
    }
  });

  it('reads the example and compiled code as the program reads them, and offers nothing more', async () => {
    for (const file of [example, compiled]) {
      const bytes = await readFile(file);
      const line = bytes.toString('latin1').split('\n')[0].replace(/\r/g, '');
      const after = await pickAndList(page, file, true, 'auto');
      assert.deepEqual(after.notes, [
        `Read as the program reads it: the first line, ${line.length.toLocaleString('en-US')} characters.`,
        'Reading picked from the content: it is text.',
      ]);
      assert.equal(after.offer, null);
      assert.equal(after.hexName, null);
    }
  });

  it('names the line of what it cannot read, and lists nothing', async () => {
    const ihex = (await readFile(fixture('interp.ihx'), 'latin1')).split('\n');
    ihex[2] = ihex[2].replace(/..\r?$/, (sum) => (sum.startsWith('00') ? `01${sum.slice(2)}` : `00${sum.slice(2)}`));
    const cases = [
      { name: 'bad-sum.ihx', bytes: ihex.join('\n'), reading: 'auto', note: /^Could not read bad-sum\.ihx \([\d,]+ bytes\) as Intel HEX: line 3: checksum .. is wrong/ },
      { name: 'bad.dump', bytes: '0000: 3e 02\n0002: cf zz\n', reading: 'dump', note: /^Could not read bad\.dump \(24 bytes\) as a hex dump: line 2, column 10: "zz" is not a byte in hexadecimal\.$/ },
    ];
    for (const { name, bytes, reading, note } of cases) {
      const file = path.join(work, name);
      await writeFile(file, bytes, 'latin1');
      const after = await pickAndList(page, file, true, reading);
      assert.match(after.notes[0], note);
      assert.equal(after.shown, false);
      assert.equal(after.rows, 0);
      assert.match(after.summary, /^Could not list/);
    }
  });

  it('says what it did with typed text', async () => {
    const cases = [
      {
        text: '3e02cfc9',
        notes: [
          'Read as the program reads it: the first line, 8 characters.',
          'Reading picked from the content: it is text.',
          '3 bytes are in lower case: the program does not recognise lower-case opcodes (its bit forms aside) and copies operands as written.',
        ],
        offer: 'Read as a hex dump',
      },
      {
        text: 'F5 21C29D',
        notes: [
          'Read as a hex dump: 4 bytes from 1 line.',
          'Reading picked from the content: it reads whole as a hex dump, where the program would meet 1 character that is not hexadecimal.',
        ],
        offer: 'Read as the program reads it',
        line: 'F521C29D',
      },
      {
        text: 'F5 21C29D ;',
        notes: [
          'Read as the program reads it: the first line, 11 characters.',
          'Reading picked from the content: it is text.',
          '3 characters are not hexadecimal (line 1, columns 3, 10 and 11).',
        ],
        offer: null,
      },
      { text: '', notes: ['Empty input: nothing to list.', 'Reading picked from the content: it is text.'], offer: null },
    ];
    await page.select('#read-as', 'auto');
    await state(page);
    for (const { text, notes, offer, line = text } of cases) {
      await page.$eval('#hex', (box) => {
        box.value = '';
      });
      await page.type('#hex', text);
      const before = await runNumber(page);
      await page.click('#disassemble');
      const after = await listedAfter(page, before);
      assert.deepEqual(after.notes, notes, text);
      assert.equal(after.offer, offer, text);
      assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from(line), true)).listing));
    }
  });

  it('lists again when the checkbox or the reading changes', async () => {
    const text = '3E0AC9';
    await page.$eval('#hex', (box) => {
      box.value = '';
    });
    await page.type('#hex', text);
    await page.select('#read-as', 'exact');
    await setComment(page, true);
    await state(page);
    let before = await runNumber(page);
    await page.click('#disassemble');
    await listedAfter(page, before);
    for (const includeHex of [false, true]) {
      before = await runNumber(page);
      await page.click('#hex-comment');
      await listedAfter(page, before);
      assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from(text), includeHex)).listing));
    }
    // Read as a binary file, the text's own bytes are the program.
    before = await runNumber(page);
    await page.select('#read-as', 'binary');
    const after = await listedAfter(page, before);
    assert.deepEqual(after.notes, ['Read as a binary file: 6 bytes.']);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from(Buffer.from(text).toString('hex').toUpperCase()), true)).listing));
  });

  it('keeps the input, the notes and the downloads in step', async () => {
    await pickAndList(page, example, true, 'auto');
    await page.type('#hex', 'C9');
    const typed = await state(page);
    assert.equal(typed.source, 'Input: the text box.');
    assert.equal(typed.fileShown, null);
    assert.equal(typed.stale, true);
    assert.equal(await page.$eval('#stale-text', (p) => p.textContent), 'The listing below is of copy_checksum.hex (88 bytes), not of the input now given.');
    const before = await runNumber(page);
    await page.click('#disassemble');
    const after = await listedAfter(page, before);
    assert.equal(after.stale, false);
    assert.equal(after.name, 'listing.asm');
  });

  it('says to pick a file again once it has changed on disk', async () => {
    const file = path.join(work, 'rebuilt.hex');
    await writeFile(file, '3E01C9\r\n');
    const first = await pickAndList(page, file, true, 'auto');
    assert.equal(first.source, 'Input: rebuilt.hex (8 bytes).');
    await writeFile(file, '3E02C9F5F5\r\n');
    const later = new Date(Date.now() + 60_000); // a new modification time
    await utimes(file, later, later);
    const before = await runNumber(page);
    await page.click('#hex-comment');
    const after = await listedAfter(page, before);
    assert.deepEqual(after.notes, ['rebuilt.hex has changed on disk since it was picked, and this page cannot read it again: pick it again.']);
    assert.equal(after.source, 'Input: rebuilt.hex (changed on disk since it was picked: pick it again).');
    assert.equal(after.shown, false);
    assert.doesNotMatch(after.summary, /permission/i);
    const again = await pickAndList(page, file, false, 'auto');
    assert.equal(again.source, 'Input: rebuilt.hex (12 bytes).');
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from('3E02C9F5F5\r\n'), false)).listing));
  });

  it('reads a file again through its handle where the browser gives one', async () => {
    // The browser's picker stands in for the user's choice: a file of the
    // origin's private file system, rewritten as a build would.
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const handle = await root.getFileHandle('handle.hex', { create: true });
      window.rewrite = async (text) => {
        const writable = await handle.createWritable();
        await writable.write(text);
        await writable.close();
      };
      await window.rewrite('3E01C9\r\n');
      window.showOpenFilePicker = async () => [handle];
    });
    await setComment(page, true);
    await state(page);
    let before = await runNumber(page);
    await page.click('#file');
    let after = await listedAfter(page, before);
    assert.equal(after.source, 'Input: handle.hex (8 bytes).');
    assert.equal(after.fileShown, 'handle.hex');
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from('3E01C9\r\n'), true)).listing));
    await page.evaluate(() => window.rewrite('3E02C9F5F5\r\n'));
    before = await runNumber(page);
    await page.click('#disassemble');
    after = await listedAfter(page, before);
    assert.equal(after.source, 'Input: handle.hex (12 bytes).');
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from('3E02C9F5F5\r\n'), true)).listing));
  });
});

describe('the page keeps one state: what it shows belongs to the input in front of the reader', () => {
  const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
  let browser;
  let page;
  let made; // the compiled program in the forms tools make of it
  let readings;

  before(async () => {
    ({ readings } = await import(new URL('../readings.mjs', import.meta.url)));
    const folder = await mkdtemp(path.join(work, 'forms-'));
    const sh = (command) => run('sh', ['-c', command], { cwd: folder });
    await sh(`objcopy -I ihex -O binary ${path.join(fixtures, 'interp.ihx')} prog.bin`);
    await sh('objcopy -I binary -O ihex prog.bin prog.ihx');
    for (const [name, tool] of [
      ['prog.xxd', 'xxd'],
      ['prog.xxdp', 'xxd -p'],
      ['prog.xxde', 'xxd -e'],
      ['prog.hexdumpC', 'hexdump -C'],
      ['prog.hexdump', 'hexdump'],
      ['prog.od', 'od -tx1'],
      ['prog.odx', 'od -x'],
    ]) {
      await sh(`${tool} prog.bin >${name}`);
    }
    made = (name) => path.join(folder, name);
    browser = await launch();
    page = await openPage(browser);
  });

  after(async () => {
    await browser?.close();
  });

  const firstAddress = async (p = page) => (await rowsInSight(p)).find((row) => row.address)?.address;
  const originState = (p = page) =>
    p.evaluate(() => ({
      value: document.querySelector('#origin').value,
      invalid: document.querySelector('#origin').getAttribute('aria-invalid'),
      note: document.querySelector('#origin-note').textContent,
    }));
  const typeOrigin = async (text) => {
    await page.$eval('#origin', (input) => {
      input.value = '';
    });
    await page.type('#origin', text);
  };
  // Links in sight to the lines of the program (CALL, JP, JR, DJNZ targets).
  const linksInSight = async () => (await rowsInSight(page)).flatMap((row) => row.links);

  it('starts a new input afresh: a typed origin gives way to the next file’s load address', async () => {
    await pickAndList(page, made('prog.bin'), true, 'auto');
    await typeOrigin('4000');
    assert.equal(await firstAddress(), '4000');
    assert.equal((await originState()).note, '(typed; the downloaded listing keeps its .org)');
    const after = await pickFile(page, made('prog.ihx'));
    assert.match(after.notes[0], /^Read as Intel HEX: 2,601 bytes at 0000h/);
    assert.deepEqual(await originState(), { value: '', invalid: 'false', note: '(from the Intel HEX load address)' });
    assert.equal(await firstAddress(), '0000');
    // The program's jumps into its own code are links again.
    await page.evaluate(() => document.querySelector('#listing').scrollTo(0, 0));
    assert.ok((await linksInSight()).length > 0);
  });

  it('says where addresses come from, offers a place to type one, and refuses one beyond FFFFh', async () => {
    await pickAndList(page, made('prog.bin'), true, 'auto');
    assert.deepEqual(await originState(), {
      value: '',
      invalid: 'false',
      note: "(from the listing's .org 9D95h: this input gives no load address; type one here)",
    });
    assert.equal(await firstAddress(), '9D95');
    await typeOrigin('0');
    await page.waitForFunction(() => document.querySelector('#listing .row[data-address]')?.dataset.address === '0000');
    assert.ok((await linksInSight()).length > 0);
    for (const text of ['10000', '123456']) {
      await typeOrigin(text);
      assert.deepEqual(await originState(), { value: text, invalid: 'true', note: '(beyond FFFFh: an address has 16 bits)' }, text);
      // The view keeps counting from the input's own origin.
      assert.equal(await firstAddress(), '9D95', text);
    }
    await typeOrigin('zz');
    assert.equal((await originState()).note, '(not a hexadecimal address)');
    await typeOrigin('');
  });

  it('reads the next file by its content after an offer was taken for the last one', async () => {
    // xxd -p: the program's own reading first; the dump offered and taken.
    let after = await pickAndList(page, made('prog.xxdp'), true, 'auto');
    assert.equal(after.offer, 'Read as a hex dump');
    let before = await runNumber(page);
    await page.click('#offer');
    after = await listedAfter(page, before);
    assert.equal(await page.$eval('#read-as', (select) => select.value), 'dump');
    // A binary file next: read as one, automatically.
    after = await pickFile(page, made('prog.bin'));
    assert.equal(await page.$eval('#read-as', (select) => select.value), 'auto');
    assert.deepEqual(after.notes, ['Read as a binary file: 2,601 bytes.', 'Reading picked from the content: it holds a NUL byte.']);
    assert.ok(after.rows > 0);
    // And the other way: a dump read as the program reads it, then another dump.
    await pickFile(page, made('prog.xxd'));
    before = await runNumber(page);
    await page.click('#offer');
    after = await listedAfter(page, before);
    assert.equal(await page.$eval('#read-as', (select) => select.value), 'exact');
    after = await pickFile(page, made('prog.hexdumpC'));
    assert.match(after.notes[0], /^Read as a hex dump: 2,601 bytes/);
    // A reading chosen in the selector stays; where it cannot read the
    // next file, the reading by content is a click away, for that file.
    await page.select('#read-as', 'dump');
    await state(page);
    after = await pickFile(page, made('prog.bin'));
    assert.match(after.notes[0], /^Could not read prog\.bin \(2,601 bytes\) as a hex dump: line 1/);
    assert.equal(after.offer, 'Read it by its content');
    before = await runNumber(page);
    await page.click('#offer');
    after = await listedAfter(page, before);
    assert.deepEqual(after.notes.slice(0, 1), ['Read as a binary file: 2,601 bytes.']);
    assert.equal(await page.$eval('#read-as', (select) => select.value), 'auto');
    after = await pickFile(page, made('prog.xxdp'));
    assert.equal(await page.$eval('#read-as', (select) => select.value), 'dump');
    await page.select('#read-as', 'auto');
    await state(page);
  });

  it('says beside the selector what the chosen reading does', async () => {
    for (const reading of ['exact', 'dump', 'binary', 'ihex', 'auto']) {
      await page.select('#read-as', reading);
      await state(page);
      assert.equal(await page.$eval('#read-as-note', (note) => note.textContent), readings[reading].note, reading);
      assert.equal(await page.$eval(`#read-as option[value="${reading}"]`, (option) => option.textContent), readings[reading].option);
    }
  });

  it('names dump layouts it does not read, and lists nothing', async () => {
    const cases = [
      { name: 'prog.xxde', note: /^Could not read prog\.xxde \([\d,]+ bytes\) as a hex dump: line 1: the character column shows each group's bytes in the reverse order, as xxd -e writes/ },
      { name: 'prog.hexdump', note: /^Could not read prog\.hexdump \([\d,]+ bytes\) as a hex dump: line 1: 16-bit words after each address, as plain hexdump and od -x write them/ },
      { name: 'prog.odx', note: /^Could not read prog\.odx \([\d,]+ bytes\) as a hex dump: line 1: 16-bit words after each address/ },
    ];
    for (const { name, note } of cases) {
      const after = await pickAndList(page, made(name), true, 'auto');
      assert.match(after.notes[0], note, name);
      assert.equal(after.rows, 0, name);
      assert.equal(after.shown, false, name);
      assert.match(after.summary, /^Could not list/);
    }
  });

  it('lists an image with a note that it is probably not a program', async () => {
    const png = fileURLToPath(new URL('../screenshot-light.png', import.meta.url));
    const after = await pickAndList(page, png, true, 'auto');
    assert.deepEqual(after.notes.slice(0, 3), [
      `Read as a binary file: ${(await readFile(png)).length.toLocaleString('en-US')} bytes.`,
      'Reading picked from the content: it holds a NUL byte.',
      'It starts as a PNG image does: it is probably not a program.',
    ]);
    assert.ok(after.rows > 0);
  });

  it('finds from the top of a new listing, not from the line found in the last', async () => {
    await pickAndList(page, made('prog.bin'), true, 'auto');
    await page.type('#find', 'call');
    await page.focus('#find');
    for (let i = 0; i < 3; i += 1) {
      const before = await page.$eval('#find-note', (n) => n.textContent);
      await page.keyboard.press('Enter');
      await page.waitForFunction((b) => document.querySelector('#find-note').textContent !== b, {}, before);
    }
    const far = Number(/^Line ([\d,]+)/.exec(await page.$eval('#find-note', (n) => n.textContent))[1].replaceAll(',', ''));
    await pickFile(page, compiled);
    const lines = (await downloaded(page)).toString('latin1').split('\r\n');
    const first = lines.findIndex((line) => /call/i.test(line)) + 1;
    assert.notEqual(first, far);
    assert.equal(await page.$eval('#find-note', (n) => n.textContent), '');
    await page.focus('#find');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#find-note').textContent !== '');
    assert.match(await page.$eval('#find-note', (n) => n.textContent), new RegExp(`^Line ${first.toLocaleString('en-US')} of `));
    await page.$eval('#find', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
  });

  it('moves the focus to a followed link’s line and says where it went', async () => {
    await typeAndList(page, '180210FEC39F9DCDA39DC3969DE9FFC9');
    await page.focus('#L9D99 a.target');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'L9D9F');
    assert.equal(await page.evaluate(() => location.hash), '#L9D9F');
    const line = await page.$eval('#L9D9F', (row) => Number(row.dataset.line) + 1);
    const lines = await page.$eval('#summary', (s) => s.textContent.match(/^([\d,]+) lines/)[1]);
    assert.equal(await page.$eval('#announce', (a) => a.textContent), `Went to 9D9F, line ${line} of ${lines}.`);
    assert.equal(await page.$eval('#announce', (a) => a.getAttribute('role')), 'status');
  });

  it('says that a #L address opened alone has no listing, and offers the input box', async () => {
    const other = await openPage(browser, `${server.url}#L0D12`);
    try {
      await other.waitForSelector('#to-input');
      const notes = await other.$$eval('#input-notes p.input-note', (ps) => ps.map((p) => p.textContent));
      assert.deepEqual(notes, [
        'The address ends in #L0D12, a line of a listing, and there is no listing here to show it in: give the input above (the text, a file or a shared link).',
      ]);
      await other.click('#to-input');
      assert.equal(await other.evaluate(() => document.activeElement.id), 'hex');
      // The first input given replaces the note.
      await typeAndList(other, 'C9');
      assert.deepEqual((await state(other)).notes.slice(0, 1), ['Read as the program reads it: the first line, 2 characters.']);
    } finally {
      await other.close();
    }
  });

  it('lines up the comments in the view and keeps the listing’s TABs in the download', async () => {
    await pickAndList(page, made('prog.bin'), true, 'auto');
    const lefts = await page.$$eval('#listing .row .comment', (comments) => [...new Set(comments.map((c) => Math.round(c.getBoundingClientRect().left)))]);
    assert.equal(lefts.length, 1, `${lefts}`);
    const texts = await page.$$eval('#listing .row .code', (codes) => codes.map((c) => c.textContent));
    // Instructions on both sides of a TAB stop, whose comments the TABs alone would not line up.
    const stops = new Set(texts.filter((t) => t.includes('\t\t;')).map((t) => Math.floor(t.indexOf('\t\t;') / 8)));
    assert.ok(stops.size > 1, texts.join('|'));
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(await readFile(fixtures + 'interp.line.hex'), true)).listing));
  });
});

// The view's rows in sight: address, text, classes, links.
async function rowsInSight(page, view = 'listing') {
  await page.waitForSelector(`#${view}:not([hidden]) .row`);
  return page.$$eval(`#${view} .row`, (rows, id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return rows
      .filter((row) => {
        const r = row.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      })
      .map((row) => ({
        line: Number(row.dataset.line),
        address: row.dataset.address ?? null,
        id: row.id,
        kind: row.dataset.kind ?? null,
        label: row.dataset.label ?? null,
        text: row.querySelector('.code').textContent,
        bytes: row.querySelector('.bytes')?.textContent ?? null,
        marked: row.classList.contains('marked'),
        links: [...row.querySelectorAll('a.target')].map((a) => a.getAttribute('href')),
        outside: [...row.querySelectorAll('.target.outside')].map((t) => t.textContent),
        // In the program view: the links of the instruction, and of the callers under a label.
        operands: [...row.querySelectorAll('.code > a.target')].map((a) => a.textContent),
        callers: [...row.querySelectorAll('.callers a.target')].map((a) => a.textContent),
      }));
  }, view);
}

// The addresses a listing with comments gives its instructions, counted from
// `origin` with the bytes each comment repeats (an unknown byte is one).
function expectedAddresses(listing, origin) {
  const addresses = [];
  let at = origin;
  for (const line of listing.toString('latin1').split('\r\n')) {
    const comment = /\t\t;([0-9A-Fa-f]+)$/.exec(line);
    const unknown = /^ \.db \$..\s+;Unknown opcode/.test(line);
    if (!comment && !unknown) continue;
    addresses.push((at & 0xffff).toString(16).toUpperCase().padStart(4, '0'));
    at += comment ? comment[1].length / 2 : 1;
  }
  return addresses;
}

async function typeAndList(page, text, { reading = 'auto', includeHex = true } = {}) {
  await page.select('#read-as', reading);
  await setComment(page, includeHex);
  await state(page);
  await page.$eval('#hex', (box) => {
    box.value = '';
  });
  await page.type('#hex', text);
  const before = await runNumber(page);
  await page.click('#disassemble');
  return listedAfter(page, before);
}

describe('the page as a place to read code', () => {
  const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
  let browser;
  let page;

  before(async () => {
    browser = await launchWithClipboard();
    page = await openPage(browser);
  });

  after(async () => {
    await browser?.close();
  });

  it("shows each address from the listing's origin, the load address or the one typed, and the bytes", async () => {
    const example = (await readFile(examplePath)).toString('latin1').trim();
    const withComments = (await native(Buffer.from(example), true)).listing;
    const cases = [
      { how: 'the example, from 9D95h', list: () => typeAndList(page, example), origin: 0x9d95 },
      {
        how: 'Intel HEX loaded at 4000h',
        list: () => pickAndList(page, path.join(fixtures, 'copy_checksum_4000.ihx'), true, 'auto'),
        origin: 0x4000,
      },
    ];
    for (const { how, list, origin } of cases) {
      await page.$eval('#origin', (input) => {
        input.value = '';
      });
      await list();
      const shown = (await rowsInSight(page)).filter((row) => row.address !== null);
      const expected = expectedAddresses(withComments, origin);
      assert.deepEqual(shown.map((row) => row.address), expected.slice(0, shown.length), how);
      assert.ok(shown.length >= 20, `${how}: ${shown.length} rows in sight`);
      assert.deepEqual(shown.map((row) => row.id), shown.map((row) => `L${row.address}`), how);
    }
    // An origin typed in changes the view only, and its addresses wrap at 10000h.
    await page.type('#origin', 'FFF8');
    const moved = (await rowsInSight(page)).filter((row) => row.address !== null);
    assert.deepEqual(moved.map((row) => row.address), expectedAddresses(withComments, 0xfff8).slice(0, moved.length));
    assert.ok(moved.some((row) => row.address === '0000' || row.address < 'FFF8'));
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp(withComments));
    // Without the comment, each line's bytes in a column of their own.
    await page.$eval('#origin', (input) => {
      input.value = '';
    });
    await typeAndList(page, example, { includeHex: false });
    const bare = (await rowsInSight(page)).filter((row) => row.address !== null);
    const comments = withComments
      .toString('latin1')
      .split('\r\n')
      .map((line) => /\t\t;([0-9A-F]+)$/.exec(line)?.[1] ?? (/^ \.db \$(..)/.exec(line)?.[1] ?? null))
      .filter((bytes) => bytes !== null);
    assert.deepEqual(bare.map((row) => row.bytes), comments.slice(0, bare.length));
    assert.ok(bare.every((row) => !row.text.includes(';')));
  });

  it('follows JR, DJNZ, JP and CALL to their lines, and Back returns to the jump', async () => {
    // 9D95 JR +2; 9D97 DJNZ itself; 9D99 JP 9D9F; 9D9C CALL 9DA3;
    // 9D9F JP 9D96 (inside the JR); 9DA2 JP (HL); 9DA3 RST 38H; 9DA4 RET.
    await typeAndList(page, '180210FEC39F9DCDA39DC3969DE9FFC9');
    const rows = Object.fromEntries((await rowsInSight(page)).filter((r) => r.address).map((r) => [r.address, r]));
    assert.deepEqual(rows['9D95'].links, ['#L9D99']);
    assert.match(rows['9D95'].text, /^ JR \$02 → 9D99/);
    assert.deepEqual(rows['9D97'].links, ['#L9D97']);
    assert.deepEqual(rows['9D99'].links, ['#L9D9F']);
    assert.deepEqual(rows['9D9C'].links, ['#L9DA3']);
    assert.deepEqual(rows['9D9F'].links, []);
    assert.deepEqual(rows['9D9F'].outside, ['$9D96']);
    assert.deepEqual(rows['9DA2'].links, []);
    assert.deepEqual(rows['9DA2'].outside, []);
    assert.deepEqual(rows['9DA3'].outside, ['38H']);
    for (const [from, to] of [
      ['9D95', '9D99'],
      ['9D97', '9D97'],
      ['9D99', '9D9F'],
      ['9D9C', '9DA3'],
    ]) {
      await page.click(`#L${from} a.target`);
      await page.waitForSelector(`#L${to}.marked`);
      assert.equal(await page.evaluate(() => location.hash), `#L${to}`);
      const inSight = await rowsInSight(page);
      assert.ok(inSight.some((row) => row.address === to && row.marked), `${from} → ${to}`);
      await page.goBack();
      await page.waitForSelector(`#L${from}.marked`);
    }
    // Search: the operand first, then the address column, then back.
    await page.evaluate(() => document.querySelector('#listing').scrollTo(0, 0));
    await page.type('#find', '9da3');
    await page.focus('#find');
    for (const [key, at] of [
      ['Enter', '9D9C'],
      ['Enter', '9DA3'],
      ['Shift+Enter', '9D9C'],
    ]) {
      if (key === 'Shift+Enter') await page.keyboard.down('Shift');
      await page.keyboard.press('Enter');
      if (key === 'Shift+Enter') await page.keyboard.up('Shift');
      await page.waitForSelector(`#L${at}.marked`);
      assert.match(await page.$eval('#find-note', (n) => n.textContent), new RegExp(`^Line \\d+ of \\d+, at ${at}`));
    }
    await page.$eval('#find', (input) => {
      input.value = '';
    });
  });

  it('restores the input and the listing from a shared link', async () => {
    const listed = await pickAndList(page, path.join(fixtures, 'interp.ihx'), false, 'ihex');
    // The origin typed for this input goes with it.
    await page.type('#origin', '100');
    const listing = await downloaded(page);
    await page.click('#share');
    await page.waitForFunction(() => location.hash.startsWith('#s='));
    const link = await page.evaluate(() => location.href);
    assert.ok(!link.includes('interp.ihx') && link.length < 20_000, `${link.length} characters`);
    const other = await openPage(browser, link);
    try {
      const restored = await listedAfter(other, 0);
      assert.deepEqual(withoutStamp(await downloaded(other)), withoutStamp(listing));
      assert.deepEqual(restored.notes, listed.notes);
      assert.equal(restored.name, 'interp.asm');
      assert.equal(await other.$eval('#read-as', (s) => s.value), 'ihex');
      assert.equal(await other.$eval('#hex-comment', (c) => c.checked), false);
      assert.equal(await other.$eval('#origin', (o) => o.value), '100');
      assert.equal((await rowsInSight(other)).find((row) => row.address)?.address, '0100');
    } finally {
      await other.close();
    }
    // A program over 4,096 bytes is too long for a link.
    await typeAndList(page, 'C9', { reading: 'exact' });
    await page.$eval('#hex', (box) => {
      box.value = '00'.repeat(4097);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const before = await runNumber(page);
    await page.click('#disassemble');
    await listedAfter(page, before);
    await page.click('#share');
    await page.waitForFunction(() => /too long to share/.test(document.querySelector('#copy-note').textContent));
  });

  it('lists a 1 MiB image (2 MiB of hex) as the program does, picked three times', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const size = 2 << 20;
    const bytes = Buffer.from(`${code.repeat(Math.ceil(size / code.length)).slice(0, size)}\r\n`, 'latin1');
    const file = path.join(work, 'one-mib.hex');
    await writeFile(file, bytes);
    await page.select('#read-as', 'auto');
    await setComment(page, true);
    await state(page);
    const expected = digest(withoutStamp((await native(bytes, true)).listing));
    for (let round = 0; round < 3; round += 1) {
      await pickFile(page, file);
      assert.deepEqual(await downloadedDigest(page), expected);
    }
  });

  it('cancels a long run and stays usable; a late result never shows over a newer one', async () => {
    const code = (await readFile(compiled)).toString('latin1').trimEnd();
    const file = path.join(work, 'long.hex');
    await writeFile(file, `${code.repeat(Math.ceil(40_000_000 / code.length))}\r\n`);
    await typeAndList(page, 'F5C9');
    await chooseFile(page, file);
    await page.waitForSelector('#cancel', { visible: true });
    await page.click('#cancel');
    const cancelled = await state(page);
    assert.equal(cancelled.summary, 'Cancelled.');
    assert.equal(cancelled.stale, true);
    assert.match(await page.$eval('#stale-text', (p) => p.textContent), /^Cancelled: the listing below is of the text box/);
    assert.deepEqual((await rowsInSight(page)).filter((row) => row.address).map((row) => row.text.trim()), ['PUSH AF\t\t;F5', 'RET\t\t;C9']);
    // A new input while the long one is decoded: only the new one is listed.
    await chooseFile(page, file);
    await page.waitForSelector('#cancel', { visible: true });
    const after = await typeAndList(page, '3E01C9');
    assert.equal(after.stale, false);
    // The long run's worker is gone: another run ends, and still only the new input is shown.
    const before = await runNumber(page);
    await page.click('#disassemble');
    await listedAfter(page, before);
    assert.deepEqual((await rowsInSight(page)).filter((row) => row.address).map((row) => row.text.trim()), ['LD A,$01\t\t;3E01', 'RET\t\t;C9']);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from('3E01C9'), true)).listing));
  });

  it('has no accessibility violations in the light and the dark theme and on a phone, and screenshots of each', async () => {
    const axe = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    const shots = await browser.newPage();
    try {
      // A fixed date and time for the screenshots, in the page and so in the listing.
      await shots.evaluateOnNewDocument(() => {
        const fixed = new Date(2026, 11, 13, 14, 30, 5).getTime();
        const RealDate = Date;
        globalThis.Date = class extends RealDate {
          constructor(...args) {
            super(...(args.length === 0 ? [fixed] : args));
          }
          static now() {
            return fixed;
          }
        };
      });
      await shots.setViewport({ width: 1280, height: 800 });
      shots.errors = [];
      shots.on('pageerror', (error) => shots.errors.push(error));
      await shots.goto(server.url);
      await shots.waitForSelector('#loading', { hidden: true });
      await typeAndList(shots, (await readFile(examplePath)).toString('latin1').trim());
      await shots.addScriptTag({ content: axe });
      for (const theme of ['light', 'dark']) {
        await shots.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
        const violations = await shots.evaluate(async () =>
          (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`),
        );
        assert.deepEqual(violations, [], theme);
        await shots.evaluate(() => document.querySelector('#listing-title').scrollIntoView({ block: 'start' }));
        await shots.screenshot({ path: path.join(path.dirname(screenshot), `screenshot-${theme}.png`) });
      }
      assert.match(await shots.evaluate(() => document.querySelector('#listing').textContent), /Date: 12\/13\/26/);
      // On a phone: nothing wider than the screen but the listing, which scrolls.
      await shots.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      // (A mobile viewport loads the page again.)
      await shots.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
      await shots.waitForSelector('#loading', { hidden: true });
      await typeAndList(shots, (await readFile(examplePath)).toString('latin1').trim());
      await shots.addScriptTag({ content: axe });
      await shots.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth);
      assert.deepEqual(
        await shots.evaluate(async () => (await window.axe.run(document)).violations.map((v) => v.id)),
        [],
        'phone',
      );
      await shots.evaluate(() => document.querySelector('#listing-title').scrollIntoView({ block: 'start' }));
      await shots.screenshot({ path: path.join(path.dirname(screenshot), 'screenshot-phone.png') });
    } finally {
      await shots.close();
    }
  });

  it('brings the listing into view after a run the user started, not after a change of option', async () => {
    await page.setViewport({ width: 390, height: 844 });
    try {
      await page.evaluate(() => window.scrollTo(0, 0));
      await typeAndList(page, 'F5C9');
      const top = await page.$eval('#listing-title', (h) => h.getBoundingClientRect().top);
      assert.ok(Math.abs(top) < 10, `the heading at ${top}`);
      await page.evaluate(() => window.scrollTo(0, 0));
      const before = await runNumber(page);
      await page.click('#hex-comment');
      await listedAfter(page, before);
      assert.equal(await page.evaluate(() => window.scrollY), 0);
    } finally {
      await page.setViewport({ width: 1100, height: 900 });
    }
  });

  it("copies the program's listing and says so in a live region", async () => {
    await typeAndList(page, 'F5C9');
    await page.click('#copy');
    await page.waitForFunction(() => document.querySelector('#copy-note').textContent === 'Copied.');
    assert.equal(await page.$eval('#copy-note', (n) => n.getAttribute('role')), 'status');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), (await downloaded(page)).toString('latin1'));
  });
});

// The program view's rows in sight.
const programRows = (page) => rowsInSight(page, 'program');

// The number of analyses the program view has shown.
const analyses = (page) => page.$eval('#program', (p) => Number(p.dataset.analyses ?? 0));

// Does `change`, then waits for the program view to show the analysis it causes.
async function reanalysed(page, change) {
  const before = await analyses(page);
  await change();
  await page.waitForFunction((b) => Number(document.querySelector('#program').dataset.analyses ?? 0) > b, {}, before);
}

// Replaces the marks' text as typing would.
async function setMarks(page, text) {
  await reanalysed(page, () =>
    page.$eval(
      '#marks',
      (box, value) => {
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      },
      text,
    ),
  );
}

// Brings the row of `address` (its label's row with `label`) into the program view.
async function showProgramRow(page, address, { label = false } = {}) {
  await page.$eval('#find', (input) => {
    input.value = '';
  });
  await page.type('#find', label ? `${label}:` : address);
  await page.focus('#find');
  await page.keyboard.press('Enter');
  const selector = label ? `#program .row.marked[data-label="${label}"]` : `#program .row.marked[data-address="${address}"]`;
  await page.waitForSelector(selector);
  await page.$eval('#find', (input) => {
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the page shows the program: code and data, labels, callers, marks, and its source', () => {
  const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
  const interp = path.join(fixtures, 'interp.bin');
  // A small program at 8000h: CALL 8008; JP 8000; a one-word table (8012h)
  // read through (nn) by LD HL,(8006) and jumped through by JP (HL); six
  // bytes of padding; the routine only the table leads to, LD A,1; RET.
  const tableProgram = Buffer.from([0xcd, 0x08, 0x80, 0xc3, 0x00, 0x80, 0x12, 0x80, 0x2a, 0x06, 0x80, 0xe9, 0, 0, 0, 0, 0, 0, 0x3e, 0x01, 0xc9]);
  let browser;
  let page;
  let tablePath;

  before(async () => {
    browser = await launchWithClipboard();
    page = await openPage(browser);
    tablePath = path.join(work, 'table.bin');
    await writeFile(tablePath, tableProgram);
  });

  after(async () => {
    await browser?.close();
  });

  // Picks an image, types its load address and shows the program view.
  async function showProgram(file, load, { vectors = false } = {}) {
    await page.select('#view', 'listing');
    await pickAndList(page, file, true, 'auto');
    await page.select('#view', 'program');
    await page.waitForSelector('#program .row');
    await reanalysed(page, () => page.type('#origin', load));
    if ((await page.$eval('#vectors', (box) => box.checked)) !== vectors) await reanalysed(page, () => page.click('#vectors'));
    assert.deepEqual(page.errors, []);
  }

  it('shows a compiled image: labels with their callers, code and unreached bytes told apart, links that go and come back', async () => {
    await showProgram(interp, '0', { vectors: true });
    assert.equal(
      await page.$eval('#program-note', (n) => n.textContent),
      '2,601 bytes loaded at 0000h (typed), followed from 0000h, 0008h, 0010h, 0018h, 0020h, 0028h, 0030h, 0038h, 0066h: 1,034 bytes of code, 1,567 bytes that no path reaches.',
    );
    const rows = await programRows(page);
    const reset = rows.find((row) => row.address === '0000' && row.kind === 'code');
    assert.equal(reset.text, '\tjp L0100');
    assert.deepEqual(reset.operands, ['L0100']);
    const restart = rows.find((row) => row.label === 'L0008');
    assert.deepEqual(restart.callers, ['0206h']);
    assert.ok(rows.some((row) => row.kind === 'unreached' && /^\t\.byte 0x00/.test(row.text)));
    assert.ok(rows.some((row) => row.text === '; unreached' && row.kind === null));

    // An operand to its label's line, with the focus and a word on where it went; Back returns.
    await page.click(`#program .row[data-line="${reset.line}"] .code > a.target`);
    await page.waitForSelector('#program .row.marked[data-label="L0100"]');
    assert.equal(await page.evaluate(() => location.hash), '#L0100');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.label), 'L0100');
    assert.match(await page.$eval('#announce', (a) => a.textContent), /^Went to 0100, line [\d,]+ of [\d,]+ of the program\.$/);
    await page.goBack();
    await page.waitForSelector(`#program .row.marked[data-line="${reset.line}"]`);
    // A caller under a label to the caller's own line.
    await page.click(`#program .row[data-line="${restart.line}"] .callers a.target`);
    await page.waitForSelector('#program .row.marked[data-address="0206"][data-kind="code"]');
    assert.match(await page.$eval('#program .row.marked', (r) => r.textContent), /rst 0x08/);

    // The listing view is the program's listing, as it was.
    await page.select('#view', 'listing');
    assert.equal(await page.$eval('#listing', (l) => getComputedStyle(l).display !== 'none' && !l.hidden), true);
    assert.equal(await page.$eval('#program-panel', (p) => p.hidden), true);
    assert.deepEqual(withoutStamp(await downloaded(page)), withoutStamp((await native(Buffer.from(`${(await readFile(interp)).toString('hex').toUpperCase()}`), true)).listing));
    await page.select('#view', 'program');
  });

  it('follows the marks: a pointer table adds entry points, bytes make code data and back, a renamed label is used everywhere, a bad line is named', async () => {
    await showProgram(tablePath, '8000');
    // The kind of the code or data row that holds the address.
    const kindOf = async (address) =>
      (await programRows(page)).filter((row) => row.kind !== null && parseInt(row.address, 16) <= parseInt(address, 16)).at(-1)?.kind;
    assert.equal(await kindOf('8012'), 'unreached');
    // What the analysis could not decide, and a way to mark the table.
    assert.match(await page.$eval('#undecided', (u) => u.innerText.replace(/\n+/g, '\n')), /^What the analysis could not decide\nIn all: 10 bytes of code, 11 bytes that no path reaches\.\nIndirect jumps[^\n]*\(1\)\n800B jp \(hl\)/);
    await page.click('#undecided button.mark-table');
    assert.equal(await page.$eval('#mark-kind', (k) => k.value), 'pointers');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'mark-from');
    await page.type('#mark-from', '8006');
    await reanalysed(page, async () => {
      await page.type('#mark-to', '8007');
      await page.keyboard.press('Enter');
    });
    assert.equal(await page.$eval('#marks', (m) => m.value), 'pointers 8006-8007\n');
    assert.match(await page.$eval('#program-note', (n) => n.textContent), /followed from 8000h, 8012h: 13 bytes of code, 2 bytes as words, 6 bytes that no path reaches\.$/);
    assert.equal(await kindOf('8012'), 'code');
    assert.equal(await kindOf('8006'), 'words');
    const table = (await programRows(page)).find((row) => row.label === 'L8012');
    assert.deepEqual(table.callers, ['L8006']);

    // Bytes over the routine, and back to code.
    await setMarks(page, 'pointers 8006-8007\nbytes 8012-8014\n');
    assert.equal(await kindOf('8012'), 'data');
    await setMarks(page, 'pointers 8006-8007\n');
    assert.equal(await kindOf('8012'), 'code');

    // A name from the line's menu, used at the label, the call and the caller's note.
    await page.click('#program .row[data-address="8008"][data-kind="code"] button.address');
    assert.equal(await page.$eval('#line-menu-title', (t) => t.textContent), 'At 8008h:');
    await page.click('#menu-label');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'mark-value');
    await reanalysed(page, async () => {
      await page.type('#mark-value', 'fetch');
      await page.keyboard.press('Enter');
    });
    const rows = await programRows(page);
    assert.ok(rows.some((row) => row.label === 'fetch' && row.callers.join() === 'L8000'));
    assert.ok(rows.some((row) => row.text === '\tcall fetch' && row.operands.join() === 'fetch'));
    const source = (await downloaded(page, '#download-source')).toString();
    assert.match(source, /^\tcall fetch$/m);
    assert.doesNotMatch(source.replace(/^;.*\n/gm, ''), /L8008/);

    // Code starts here: an entry point of its own.
    await page.click('#program .row[data-address="800C"][data-kind="unreached"] button.address');
    await reanalysed(page, () => page.click('#menu-code'));
    assert.match(await page.$eval('#marks', (m) => m.value), /\ncode 800C\n$/);
    assert.match(await page.$eval('#program-note', (n) => n.textContent), /followed from 8000h, 800Ch, 8012h/);

    // Calls to a routine that does not return: what follows them is not reached.
    assert.equal(await kindOf('8003'), 'code');
    await page.click('#program .row[data-label="fetch"] button.address');
    await reanalysed(page, () => page.click('#menu-noreturn'));
    assert.match(await page.$eval('#marks', (m) => m.value), /\nnoreturn 8008\n$/);
    assert.equal(await kindOf('8003'), 'unreached');

    // A bad line: named, and the last good analysis stays on screen.
    const good = await page.$eval('#marks', (m) => m.value);
    await page.focus('#marks');
    await page.keyboard.press('End');
    await page.keyboard.type('bytes 8010-');
    await page.waitForFunction(() => document.querySelector('#marks').getAttribute('aria-invalid') === 'true');
    const lineNumber = good.split('\n').length;
    assert.equal(
      await page.$eval('#marks-note', (n) => n.textContent),
      `Line ${lineNumber}, column 12 of the marks: missing end of the range. The view shows the program as the last marks that could be taken gave it.`,
    );
    assert.ok((await programRows(page)).some((row) => row.label === 'fetch'));
    await setMarks(page, good);
    assert.equal(await page.$eval('#marks', (m) => m.getAttribute('aria-invalid')), 'false');
    assert.equal(await page.$eval('#marks-note', (n) => n.textContent), '');
  });

  it('downloads the source zendrik-source writes for the same marks, in each dialect, which assembles back to the image', async () => {
    await showProgram(interp, '0', { vectors: true });
    const marks = 'label 0100 init\nlabel 0206 putc_restart\ncomment 0000 the reset\n';
    await setMarks(page, marks);
    const image = await readFile(interp);
    for (const { name, extension, tool } of [
      { name: 'gas', extension: '.s', tool: 'z80-unknown-coff-as' },
      { name: 'z80asm', extension: '.asm', tool: 'z80asm' },
      { name: 'pasmo', extension: '.asm', tool: 'pasmo' },
    ]) {
      await page.select('#dialect', name);
      await page.waitForFunction((file) => document.querySelector('#download-source').download === file, {}, `interp${extension}`);
      const source = await downloaded(page, '#download-source');
      const expected = await nativeSource(image, { load: 0, vectors: true, marks, dialect: name, name: 'interp', extension });
      assert.equal(source.toString(), expected, name);
      // The program view shows the same lines.
      const rows = await programRows(page);
      assert.equal(rows[0].text, expected.split('\n')[rows[0].line]);
      // Assembled back with the command its header gives, where the assembler is here.
      const found = await run('sh', ['-c', `command -v ${tool}`]).then(() => true, () => false);
      if (!found) {
        console.log(`# ${tool} is not installed: the ${name} source is not assembled here`);
        continue;
      }
      const folder = await mkdtemp(path.join(work, `back-${name}-`));
      await writeFile(path.join(folder, `interp${extension}`), source);
      const command = /^; assemble with: (.*)$/m.exec(source.toString())[1];
      await run('sh', ['-c', command], { cwd: folder });
      assert.deepEqual(await readFile(path.join(folder, 'interp-back.bin')), image, `${name}: ${command}`);
    }
  });

  it('keeps the marks, the view, the vectors choice and the dialect in a shared link', async () => {
    const marks = await page.$eval('#marks', (m) => m.value);
    assert.notEqual(marks, '');
    await page.select('#dialect', 'pasmo');
    const source = await downloaded(page, '#download-source');
    await page.click('#share');
    await page.waitForFunction(() => location.hash.startsWith('#s='));
    const other = await openPage(browser, await page.evaluate(() => location.href));
    try {
      await other.waitForFunction(() => Number(document.querySelector('#program').dataset.analyses ?? 0) > 0);
      assert.equal(await other.$eval('#view', (v) => v.value), 'program');
      assert.equal(await other.$eval('#marks', (m) => m.value), marks);
      assert.equal(await other.$eval('#vectors', (v) => v.checked), true);
      assert.equal(await other.$eval('#dialect', (d) => d.value), 'pasmo');
      assert.deepEqual(await downloaded(other, '#download-source'), source);
      assert.deepEqual(other.errors, []);
    } finally {
      await other.close();
    }
  });

  it('says why it is off for an image above 64 KiB or a line that is not whole bytes', async () => {
    const big = path.join(work, 'big.bin');
    await writeFile(big, Buffer.alloc(70_000, 0xc9));
    await page.select('#view', 'listing');
    await pickAndList(page, big, true, 'auto');
    await page.select('#view', 'program');
    await page.waitForFunction(() => /off for this input/.test(document.querySelector('#program-note').textContent));
    assert.equal(
      await page.$eval('#program-note', (n) => n.textContent),
      'The program view is off for this input: it follows programs of up to 64 KiB, and this one has 70,000 bytes.',
    );
    assert.equal(await page.$eval('#program', (p) => p.hidden), true);
    assert.equal(await page.$eval('#download-source', (a) => a.hidden), true);
    await typeAndList(page, 'C93', { reading: 'exact' });
    await page.waitForFunction(() => /odd number/.test(document.querySelector('#program-note').textContent));
  });

  it('has no accessibility violations in the program view, light, dark and on a phone, and screenshots of each', async () => {
    const axe = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    await page.setViewport({ width: 1280, height: 1000 });
    try {
      await showProgram(interp, '0', { vectors: true });
      await setMarks(page, 'label 0100 init\nlabel 0206 putc_restart\ncomment 0000 the reset\nbytes 0003-0007\n');
      await showProgramRow(page, '0100', { label: 'init' });
      await page.addScriptTag({ content: axe });
      for (const theme of ['light', 'dark']) {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
        const violations = await page.evaluate(async () =>
          (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`),
        );
        assert.deepEqual(violations, [], theme);
        await page.evaluate(() => document.querySelector('#program-panel').scrollIntoView({ block: 'start' }));
        await page.screenshot({ path: path.join(path.dirname(screenshot), `screenshot-program-${theme}.png`) });
      }
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      // (A mobile viewport loads the page again.)
      await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
      await page.waitForSelector('#loading', { hidden: true });
      await showProgram(interp, '0', { vectors: true });
      await page.addScriptTag({ content: axe });
      await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth);
      assert.deepEqual(await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => v.id)), [], 'phone');
      await page.evaluate(() => document.querySelector('#program-panel').scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: path.join(path.dirname(screenshot), 'screenshot-program-phone.png') });
    } finally {
      await page.setViewport({ width: 1100, height: 900 });
      await page.waitForSelector('#loading', { hidden: true });
    }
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
      // The load event comes after the module script has failed to load.
      await page.goto(pathToFileURL(path.join(site, 'index.html')).href, { waitUntil: 'load' });
      assert.equal(await page.$eval('#loading', (note) => note.hidden), false);
      assert.match(await page.$eval('#loading', (note) => note.textContent), /serve/);
    } finally {
      await browser.close();
    }
  });
});
