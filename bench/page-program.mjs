// The page's program view in headless Chromium against zendrik-source, side
// by side, on the benchmark's 64 KiB program (given as Intel HEX loaded at
// 0000h, so that the page has its load address from the file): the time
// from the file input's change to the program view drawn (its first
// analysis' rows in the page), and from a change of the marks to the view
// drawn again; zendrik-source's time for the same image, load address and
// marks (analysis and a GNU as source, written to a file). Each is the
// median of ROUNDS runs. Reports; asserts nothing.
//
//   node bench/page-program.mjs SITE ZENDRIK_SOURCE IMAGE WORK [ROUNDS]
// Prints: "program shown S mark S native S nativemark S".
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { median, openSite, run } from './browser.mjs';

const [site, source, imagePath, work, roundsText = '3'] = process.argv.slice(2);
const rounds = Number(roundsText);

// The image as Intel HEX at 0000h: 32-byte data records and the end record.
const image = await readFile(imagePath);
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
const records = [];
for (let at = 0; at < image.length; at += 32) {
  const data = image.subarray(at, at + 32);
  const bytes = [data.length, at >> 8, at & 0xff, 0, ...data];
  const sum = (0x100 - (bytes.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  records.push(`:${bytes.map(hex2).join('')}${hex2(sum)}`);
}
records.push(':00000001FF');
const ihex = path.join(work, 'program.ihx');
await writeFile(ihex, `${records.join('\r\n')}\r\n`);
// The mark: the second kilobyte is a table of bytes.
const marks = 'bytes 0400-07FF\n';
const marksFile = path.join(work, 'program.marks');
await writeFile(marksFile, marks);

const shown = [];
const marked = [];
const { page, close } = await openSite(site);
try {
  await page.select('#view', 'program');
  for (let round = 0; round < rounds; round += 1) {
    // From the pick to the rows of the first analysis of this file.
    await page.evaluate(() => {
      const program = document.querySelector('#program');
      const t = (window.timing = { before: Number(program.dataset.analyses ?? 0) });
      window.addEventListener('change', () => (t.start = performance.now()), { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (t.start === undefined || Number(program.dataset.analyses ?? 0) <= t.before) return;
        if (!program.hidden && program.querySelector('.row[data-address]')) {
          t.shown = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(program, { attributes: true, childList: true, subtree: true });
    });
    await page.$eval('#file', (box) => {
      box.value = '';
    });
    await (await page.$('#file')).uploadFile(ihex);
    await page.waitForFunction(() => window.timing.shown !== undefined, { timeout: 120_000 });
    const t = await page.evaluate(() => window.timing);
    shown.push((t.shown - t.start) / 1000);
    // A mark typed: from the change to the rows drawn again, and the next frame.
    const seconds = await page.evaluate(async (text) => {
      const box = document.querySelector('#marks');
      const start = performance.now();
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return (performance.now() - start) / 1000;
    }, marks);
    marked.push(seconds);
  }
} finally {
  await close();
}

const native = async (withMarks) => {
  const times = [];
  for (let round = 0; round < rounds; round += 1) {
    const started = process.hrtime.bigint();
    await run(source, ['--load', '0000', ...(withMarks ? ['--marks', marksFile] : []), '--output', path.join(work, 'program.s'), imagePath]);
    times.push(Number(process.hrtime.bigint() - started) / 1e9);
  }
  return median(times);
};
console.log(
  `program shown ${median(shown).toFixed(3)} mark ${median(marked).toFixed(3)} ` +
    `native ${(await native(false)).toFixed(4)} nativemark ${(await native(true)).toFixed(4)} ` +
    `shown-all ${shown.map((s) => s.toFixed(3)).join(',')} mark-all ${marked.map((s) => s.toFixed(3)).join(',')}`,
);
