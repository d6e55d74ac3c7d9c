// The contact form example in headless Chromium: the form as rendered, a
// message filled in and sent, a blank required field, header-injection
// attempts and a body the library refuses. The page is served by lighttpd
// and the mail goes to the recording SMTP server, whose folder is read back.
//
//   node contact_browser.cjs URL RECORDER_FOLDER PROFILE_FOLDER
// Settings: CHROMIUM (the browser), CONTACT_TO and CONTACT_FROM (the
// addresses the page is configured with). Exits 0 when every check holds.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [url, recorder, profile] = process.argv.slice(2);
const contactTo = process.env.CONTACT_TO;
const contactFrom = process.env.CONTACT_FROM;

let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${name}${ok ? '' : `\n  ${detail}`}`);
  if (!ok) failures++;
}
function equal(name, actual, expected) {
  check(name, actual === expected, `expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function messageCount() {
  return fs.readdirSync(recorder).filter((f) => /^message-\d+\.eml$/.test(f)).length;
}
function recorded(n, part) {
  return fs.readFileSync(path.join(recorder, `message-${n}.${part}`), 'utf8');
}
function sessions() {
  const events = path.join(recorder, 'events');
  if (!fs.existsSync(events)) return 0;
  return fs.readFileSync(events, 'utf8').split('\n').filter((l) => / CONNECT$/.test(l)).length;
}

const SENT = 'Outcome 0: Your message was handed to the mail server; the sales office will answer soon.';
const REFUSED =
  'Outcome 6: Your message was refused: the e-mail address or the subject holds a line break ' +
  'or another control character, or the address is too long or is not one address.';

async function fill(page, values) {
  for (const [name, value] of Object.entries(values)) {
    await page.$eval(`[name="${name}"]`, (el, v) => { el.value = v; }, value);
  }
}

async function submit(page) {
  await Promise.all([page.waitForNavigation({ timeout: 30000 }), page.click('input[type="submit"]')]);
}

// Turn a one-line input into a text area with the same name, so the browser
// itself sends a value with a line break (a text input drops them).
async function multiLine(page, name, value) {
  await page.$eval(`input[name="${name}"]`, (el, v) => {
    const area = document.createElement('textarea');
    area.name = el.name;
    area.value = v;
    el.replaceWith(area);
  }, value);
}

async function run(browser) {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);

  // The form as the library's controls render it.
  await page.goto(url);
  equal('page title', await page.title(), 'Contact the sales office');
  const controls = await page.evaluate(() => {
    const form = document.forms[0];
    const byName = (n) => form.elements.namedItem(n);
    return {
      method: form.method,
      action: new URL(form.action).pathname,
      text: ['Name', 'Email', 'Phone', 'Subject'].map((n) => byName(n) && byName(n).type),
      message: byName('Message') && byName('Message').tagName,
      topics: Array.from(byName('Topic').options).map((o) => o.text),
      topic: byName('Topic').value,
      callBack: byName('CallBack') && [byName('CallBack').type, byName('CallBack').checked],
      hidden: ['Form', 'Office'].map((n) => byName(n) && [byName(n).type, byName(n).value]),
      buttons: Array.from(form.querySelectorAll('input[type=submit],input[type=reset]')).map((b) => b.value),
    };
  });
  const expected = {
    method: 'post',
    action: new URL(url).pathname,
    text: ['text', 'text', 'text', 'text'],
    message: 'TEXTAREA',
    topics: ['Quotation', 'Order', 'Delivery', 'Other'],
    topic: 'Quotation',
    callBack: ['checkbox', false],
    hidden: [['hidden', 'contact'], ['hidden', 'sales']],
    buttons: ['Send', 'Clear'],
  };
  equal('form controls', JSON.stringify(controls), JSON.stringify(expected));

  // Reset puts the controls back as the page gave them.
  await page.type('[name="Name"]', 'Someone');
  await page.click('[name="CallBack"]');
  await page.click('input[type="reset"]');
  equal('reset clears', JSON.stringify(await page.evaluate(() => [
    document.forms[0].Name.value, document.forms[0].CallBack.checked])), JSON.stringify(['', false]));

  // A message filled in as a visitor would, sent.
  await page.type('[name="Name"]', 'Mia Jørgensen');
  await page.type('[name="Email"]', 'mia@example.test');
  await page.type('[name="Phone"]', '+45 1234 5678');
  await page.select('[name="Topic"]', 'Order');
  await page.type('[name="Subject"]', 'Fifty chairs & <tables> for Chloé’s café');
  await page.type('[name="Message"]', 'Line one\nLine two: 5 > 3');
  await page.click('[name="CallBack"]');
  await submit(page);
  equal('sent: outcome shown', await page.$eval('#outcome', (el) => el.textContent), SENT);
  equal('sent: one message recorded', messageCount(), 1);
  if (messageCount() >= 1) {
    equal('sent: envelope', recorded(1, 'envelope'), `${contactFrom}\n${contactTo}\n`);
    equal('sent: subject', recorded(1, 'subject'),
      'Contact form: Fifty chairs & <tables> for Chloé’s café (mia@example.test)');
    check('sent: labelled UTF-8', /^Content-Type: text\/plain; charset=UTF-8\r?$/m.test(recorded(1, 'eml')),
      recorded(1, 'eml').slice(0, 600));
    equal('sent: body', recorded(1, 'body'),
      'Name: Mia Jørgensen\nE-mail: mia@example.test\nPhone: +45 1234 5678\nTopic: Order\n' +
      'Please call back: yes\nOffice: sales\n\nLine one\nLine two: 5 > 3\n');
  }

  // The outcome page leads back to an empty form.
  await Promise.all([page.waitForNavigation({ timeout: 30000 }), page.click('a')]);
  equal('back to the form', await page.evaluate(() => document.forms.length === 1 && document.forms[0].Name.value), '');

  // Pages that must send nothing, each from a fresh form.
  const unsent = [
    {
      name: 'blank required fields: the first in list order is named',
      values: { Name: 'Mia', Email: '', Subject: '', Message: 'Hello' },
      page: 'Your e-mail address may not be blank',
    },
    {
      name: 'blank message',
      values: { Name: 'Mia', Email: 'mia@example.test', Subject: 'Hi', Message: '' },
      page: 'The message may not be blank',
    },
    {
      name: 'line break in the subject',
      values: { Name: 'Mia', Email: 'mia@example.test', Message: 'Hello' },
      multiLine: ['Subject', 'Hi\r\nBcc: victim@example.test'],
      outcome: REFUSED,
    },
    {
      name: 'line break in the e-mail address',
      values: { Name: 'Mia', Subject: 'Hi', Message: 'Hello' },
      multiLine: ['Email', 'mia@example.test\nBcc: victim@example.test'],
      outcome: REFUSED,
    },
  ];
  for (const c of unsent) {
    const before = sessions();
    await page.goto(url);
    await fill(page, c.values);
    if (c.multiLine) await multiLine(page, ...c.multiLine);
    await submit(page);
    if (c.outcome) {
      equal(`${c.name}: outcome shown`, await page.$eval('#outcome', (el) => el.textContent), c.outcome);
    } else {
      const text = await page.evaluate(() => document.body.innerText);
      check(`${c.name}: error page`, text.includes('Error') && text.includes(c.page), text);
    }
    equal(`${c.name}: no message`, messageCount(), 1);
    equal(`${c.name}: no mail session`, sessions(), before);
  }

  // A body the library does not read gets its error page.
  const refused = await page.evaluate(async (target) => {
    const response = await fetch(target, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: 'Name=x' });
    return [response.status, await response.text()];
  }, url);
  check('unsupported body type: error page', refused[0] === 200 && refused[1].includes('Unsupported page type: text/plain'),
    JSON.stringify(refused));
  equal('unsupported body type: no message', messageCount(), 1);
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
