// The modern search form and listing, served with ten rows a page, used in
// headless Chromium as a visitor would: a search from the form, every page
// forward by "Next page" and back by "Previous page", a sort link, a State
// search, the way back to the form; axe-core on the pages reached.
//
//   node browse_listing.cjs BASE_URL PROFILE_FOLDER AXE_SCRIPT
// Settings: CHROMIUM (the browser). Exits 0 when every check holds.
'use strict';

const puppeteer = require('puppeteer-core');

const [base, profile, axeScript] = process.argv.slice(2);
const PAGE_ROWS = 10;
const CUSTOMERS = 65; // the sample data

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${name}${ok ? '' : `\n  ${detail}`}`);
  if (!ok) failures++;
}
function equal(name, actual, expected) {
  check(name, JSON.stringify(actual) === JSON.stringify(expected),
    `expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

async function follow(page, selector) {
  await Promise.all([page.waitForNavigation({ timeout: 30000 }), page.click(selector)]);
}

// What a listing page shows.
async function shown(page) {
  return page.evaluate(() => ({
    heading: document.querySelector('h1') && document.querySelector('h1').textContent,
    rows: Array.from(document.querySelectorAll('tbody tr')).map((tr) =>
      Array.from(tr.cells).map((td) => td.textContent)),
    next: !!document.querySelector('a[rel="next"]'),
    previous: !!document.querySelector('a[rel="prev"]'),
    sorted: Array.from(document.querySelectorAll('th[aria-sort]')).map((th) => th.textContent),
  }));
}

async function axe(page, name) {
  await page.addScriptTag({ path: axeScript });
  const violations = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`);
  });
  check(`${name}: axe-core finds no violation`, violations.length === 0, violations.join('\n  '));
}

// Every page from the one in hand forward, then back to the first; the
// rows seen forward.
async function walk(page, name) {
  const forward = [];
  let current = await shown(page);
  check(`${name}: the first page has no previous link`, !current.previous, JSON.stringify(current));
  forward.push(current.rows);
  while (current.next && forward.length < 20) {
    await follow(page, 'a[rel="next"]');
    current = await shown(page);
    forward.push(current.rows);
  }
  const backward = [current.rows];
  while (current.previous && backward.length < 20) {
    await follow(page, 'a[rel="prev"]');
    current = await shown(page);
    backward.unshift(current.rows);
  }
  equal(`${name}: back by the previous links, the same pages`, backward, forward);
  check(`${name}: pages of ${PAGE_ROWS} rows but the last`,
    forward.slice(0, -1).every((rows) => rows.length === PAGE_ROWS), JSON.stringify(forward.map((r) => r.length)));
  return forward.flat();
}

async function run(browser) {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);

  // The form: choose a sort, send it.
  const form = await page.goto(`${base}/search.html`);
  equal('the search form is served', form.status(), 200);
  await axe(page, 'search form');
  const choices = await page.$$eval('#OrderBy option', (options) => options.map((o) => o.value));
  equal('the form offers the sorts the listing shows',
    choices, ['', 'CompanyName', 'ContactLastName', 'ContactFirstName', 'StateOrProvince']);
  await page.select('#OrderBy', 'ContactLastName');
  const [listing] = await Promise.all([page.waitForNavigation({ timeout: 30000 }), page.click('button[type="submit"]')]);
  equal('the listing is served as UTF-8 HTML', listing.headers()['content-type'], 'text/html; charset=utf-8');
  let now = await shown(page);
  equal('the heading names the sort', now.heading, 'All customers, by last name');
  equal('the sorted column is marked', now.sorted, ['Last']);
  await axe(page, 'listing by last name');

  const byLast = await walk(page, 'by last name');
  equal('by last name: every customer once', byLast.length, CUSTOMERS);
  equal('by last name: every customer once (no repeat)', new Set(byLast.map((r) => r.join('|'))).size, CUSTOMERS);
  const lasts = byLast.map((r) => r[1]);
  equal('by last name: in order', lasts, [...lasts].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));

  // A sort link from the first page: page 1 in the other order.
  await follow(page, 'th a[href*="OrderBy=CompanyName"]');
  now = await shown(page);
  equal('the sort link sorts by company', now.heading, 'All customers, by company');
  equal('the sort link starts at page 1', now.previous, false);
  const byCompany = await walk(page, 'by company');
  equal('by company: every customer', byCompany.length, CUSTOMERS);

  // A State search: the State is kept in the sort and page links.
  await page.goto(`${base}/search.html`);
  await page.type('#State', 'ON');
  await page.select('#OrderBy', 'ContactFirstName');
  await follow(page, 'button[type="submit"]');
  now = await shown(page);
  equal('a State search: the heading', now.heading, 'Customers in ON, by first name');
  const inOntario = await walk(page, 'ON by first name');
  check('a State search: only that State', inOntario.length > 0 && inOntario.every((r) => r[3] === 'ON'),
    JSON.stringify(inOntario));
  await follow(page, 'th a[href*="OrderBy=CompanyName"]');
  now = await shown(page);
  check('a State search: the sort link keeps the State', now.rows.every((r) => r[3] === 'ON') &&
    now.heading === 'Customers in ON, by company', JSON.stringify(now));

  // No customers: the same frame and the way back.
  await page.goto(`${base}/cgi-bin/orvak3?State=ZZ`);
  equal('no customers: the page says so', await page.$eval('main p:last-of-type', (p) => p.textContent),
    'No records found.');
  await axe(page, 'no customers');
  await follow(page, 'a[href="/search.html"]');
  equal('"New search" leads back to the form', await page.title(), 'Customer search');
}

(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-proxy-server', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // the sandbox refuses root
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, headless: true, args, timeout: 60000 });
  try {
    await run(browser);
  } catch (error) {
    check('browser session', false, error && error.stack);
  } finally {
    await browser.close();
  }
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
})();
