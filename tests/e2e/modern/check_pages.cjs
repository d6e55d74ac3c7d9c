// The modern pages in headless Chromium: axe-core finds no violation at
// 1280 and at 390 px wide, at 390 px the document is no wider than the
// window and no text is smaller than 16 px, and a screenshot of each page at
// each width is kept.
//
//   node check_pages.cjs PAGES_FOLDER SCREENSHOT_FOLDER PROFILE_FOLDER AXE_SCRIPT
// Settings: CHROMIUM (the browser). Exits 0 when every check holds.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [pagesFolder, shots, profile, axeScript] = process.argv.slice(2);

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${name}${ok ? '' : `\n  ${detail}`}`);
  if (!ok) failures++;
}

const WIDTHS = [
  { name: '1280', viewport: { width: 1280, height: 800 } },
  { name: '390', viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 1 } },
];

async function checkPage(browser, file) {
  const name = path.basename(file, '.html');
  for (const width of WIDTHS) {
    const page = await browser.newPage();
    try {
      await page.setViewport(width.viewport);
      // Nothing but the page itself may load: the pages fetch nothing.
      const fetched = [];
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        if (request.url().startsWith('file:')) {
          request.continue();
        } else {
          fetched.push(request.url());
          request.abort();
        }
      });
      await page.goto(`file://${path.resolve(file)}`, { waitUntil: 'load' });
      check(`${name} at ${width.name} px: fetches nothing from elsewhere`, fetched.length === 0,
        fetched.join(', '));

      await page.addScriptTag({ path: axeScript });
      const result = await page.evaluate(async () => {
        // eslint-disable-next-line no-undef
        const r = await axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => `${v.id} (${v.impact}): ${v.help}: ` +
          v.nodes.map((n) => n.target.join(' ')).join('; '));
      });
      check(`${name} at ${width.name} px: axe-core finds no violation`, result.length === 0,
        result.join('\n  '));

      if (width.name === '390') {
        const layout = await page.evaluate(() => {
          const smallest = { size: Infinity, text: '' };
          const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent.trim()) continue;
            const size = parseFloat(getComputedStyle(node.parentElement).fontSize);
            if (size < smallest.size) {
              smallest.size = size;
              smallest.text = node.textContent.trim().slice(0, 40);
            }
          }
          return {
            documentWidth: document.documentElement.scrollWidth,
            bodyWidth: document.body.scrollWidth,
            window: window.innerWidth,
            smallest,
          };
        });
        check(`${name} at 390 px: nothing wider than the window`,
          layout.documentWidth <= layout.window && layout.bodyWidth <= layout.window,
          JSON.stringify(layout));
        check(`${name} at 390 px: text of 16 px at least`, layout.smallest.size >= 16,
          JSON.stringify(layout.smallest));
      }
      await page.screenshot({ path: path.join(shots, `${name}-${width.name}.png`), fullPage: true });
    } finally {
      await page.close();
    }
  }
}

(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-proxy-server', '--hide-scrollbars',
    '--font-render-hinting=none', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // the sandbox refuses root
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, headless: true, args, timeout: 60000 });
  try {
    const files = fs.readdirSync(pagesFolder).filter((f) => f.endsWith('.html')).sort();
    check('pages to check', files.length > 0, `none in ${pagesFolder}`);
    for (const file of files) await checkPage(browser, path.join(pagesFolder, file));
  } catch (error) {
    check('browser session', false, error && error.stack);
  } finally {
    await browser.close();
  }
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
})();
