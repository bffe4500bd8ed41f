// The page in headless Chromium against the native program, side by side:
// for each input, the time from the file input's change to the first lines
// in sight, to the whole listing ready (Download, Copy and Find: the
// listing's data-phase "listed", aria-busy false), and to the download's
// file made (the link's href set; a Download chosen before saves it then),
// with the longest task of the page's main thread until then (the browser's
// long-task timing); and the native program's time for the same file (flag
// 1, writing its listing). Each is the median of ROUNDS picks and runs.
// Reports; asserts nothing.
//
//   node bench/page.mjs SITE NATIVE WORK [ROUNDS]
// Prints one line per input:
// "page NAME first S ready S made S longest MS native S readies S,S,S what TEXT".
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { median, openSite, run, web } from './browser.mjs';

const [site, native, work, roundsText = '3'] = process.argv.slice(2);
const rounds = Number(roundsText);

// Compiled code (the web tests' fixture) repeated to the size, as one line.
const code = (await readFile(path.join(web, 'test/fixtures/interp_z80.hex'), 'latin1')).trimEnd();
const inputs = [
  { name: '1m', what: '1 MiB image (2 MiB of hex)', size: 2 << 20 },
  { name: '30m', what: '30 MB of hex', size: 30_000_000 },
];

const { page, close } = await openSite(site);
try {
  for (const { name, what, size } of inputs) {
    const file = path.join(work, `${name}.hex`);
    await writeFile(file, `${code.repeat(Math.ceil(size / code.length)).slice(0, size)}\r\n`);
    const firsts = [];
    const readies = [];
    const mades = [];
    const longest = [];
    for (let round = 0; round < rounds; round += 1) {
      await page.evaluate(() => {
        const listing = document.querySelector('#listing');
        const t = (window.timing = { tasks: [] });
        window.addEventListener('change', () => (t.start = performance.now()), { capture: true, once: true });
        window.taskObserver?.disconnect();
        window.taskObserver = new PerformanceObserver((list) => t.tasks.push(...list.getEntries().map((e) => [e.startTime, e.duration])));
        window.taskObserver.observe({ type: 'longtask' });
        const download = document.querySelector('#download');
        const observer = new MutationObserver(() => {
          if (t.start === undefined) return;
          const now = performance.now();
          if (t.first === undefined && listing.dataset.phase !== 'reading' && listing.querySelector('.row[data-address]')) t.first = now;
          if (t.ready === undefined && listing.dataset.phase === 'listed' && listing.getAttribute('aria-busy') === 'false') t.ready = now;
          if (t.ready !== undefined && download.hasAttribute('href')) {
            t.made = now;
            observer.disconnect();
          }
        });
        observer.observe(document.body, { attributes: true, childList: true, subtree: true });
      });
      const input = await page.$('#file');
      await page.$eval('#file', (box) => {
        box.value = '';
      });
      await input.uploadFile(file);
      await page.waitForFunction(() => window.timing.made !== undefined, { timeout: 300_000 });
      // Long tasks are reported after they end: one more frame for the last.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
      const t = await page.evaluate(() => window.timing);
      firsts.push((t.first - t.start) / 1000);
      readies.push((t.ready - t.start) / 1000);
      mades.push((t.made - t.start) / 1000);
      longest.push(Math.max(0, ...t.tasks.filter(([at]) => at >= t.start && at <= t.made).map(([, d]) => d)));
    }
    const nativeTimes = [];
    for (let round = 0; round < rounds; round += 1) {
      const started = process.hrtime.bigint();
      await run(native, [file, path.join(work, `${name}.asm`), '1']);
      nativeTimes.push(Number(process.hrtime.bigint() - started) / 1e9);
    }
    console.log(
      `page ${name} first ${median(firsts).toFixed(3)} ready ${median(readies).toFixed(3)} made ${median(mades).toFixed(3)} ` +
        `longest ${Math.max(...longest).toFixed(0)} native ${median(nativeTimes).toFixed(3)} ` +
        `readies ${readies.map((s) => s.toFixed(3)).join(',')} what ${what}`,
    );
  }
} finally {
  await close();
}
