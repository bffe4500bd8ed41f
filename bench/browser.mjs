// What the page benchmarks share: the site served as a static server would
// serve it, opened in headless Chromium (CHROMIUM, or Debian's), ready for
// input; the median of a round's figures; a command run to its end.
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const web = fileURLToPath(new URL('../web/', import.meta.url));
const puppeteer = createRequire(path.join(web, 'package.json'))('puppeteer-core');
const { serve } = await import(new URL('../web/test/server.mjs', import.meta.url));

export const run = promisify(execFile);
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The page of `site` loaded in Chromium: { page, close() }. */
export async function openSite(site) {
  const server = await serve(site);
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: false,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const close = async () => {
    await browser.close();
    await server.close();
  };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    await page.goto(server.url);
    await page.waitForSelector('#loading', { hidden: true });
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}
