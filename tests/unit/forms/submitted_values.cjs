// What Chromium submits for each form of a page: the page loaded from its
// file in headless Chromium, each form's entry list read with its submit
// button as the submitter. Prints the lines submitted_values.py prints.
//
//   node submitted_values.cjs PAGE PROFILE_FOLDER
// Settings: CHROMIUM (the browser); puppeteer-core on NODE_PATH.
'use strict';

const puppeteer = require('puppeteer-core');

const [pagePath, profile] = process.argv.slice(2);

(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-proxy-server', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // the sandbox refuses root
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM, headless: true, args, timeout: 60000 });
  try {
    const page = await browser.newPage();
    await page.goto(`file://${pagePath}`);
    const lines = await page.evaluate(() => {
      const encoded = (text) => [...new TextEncoder().encode(text.replace(/\r\n|\r|\n/g, '\r\n'))]
        .map((b) => (/[A-Za-z0-9_.~-]/.test(String.fromCharCode(b)) && b < 0x80
          ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`))
        .join('');
      return [...document.forms].map((form) => {
        const submitter = form.querySelector('input[type="submit"]');
        const data = submitter ? new FormData(form, submitter) : new FormData(form);
        const sent = [...data.entries()].map(([name, value]) => `${encoded(name)}=${encoded(value)}`);
        for (const reset of form.querySelectorAll('input[type="reset"]')) sent.push(`reset=${encoded(reset.value)}`);
        return `${encoded(form.getAttribute('action') || '')} ${sent.join('&')}`;
      });
    });
    for (const line of lines) console.log(line);
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error && error.stack);
  process.exit(1);
});
