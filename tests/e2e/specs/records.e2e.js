// The four record views on the real program against the local service, as a user works them:
// time by hand, tasks, expenses with receipts picked in the GTK dialog, the mileage log, and the
// switch to English while a view is shown, and the date fields' form under the C locale. Records
// are read back from the service.
import { readFileSync } from 'node:fs';
import { expect } from '@wdio/globals';
import { API_URL } from '../support/env.js';
import { api, login, serviceRecords, serviceRequests } from '../support/service.js';
import { planServiceFault } from '../support/faults.js';
import { newOpenerCalls, openerCalls } from '../support/opener.js';
import { screenshot, signInThroughPage } from '../support/page.js';
import { answerQuestion, choose, localDate, pickFile, receiptFixtures, setDate, showTab, textOf } from '../support/records.js';
import { waitForWindow, windowPid } from '../support/x11.js';

const NBSP = '\u00a0';
const WEB_URL = API_URL.replace(/\/api$/, '');
let token;

const card = (text) => $(`//li[.//*[normalize-space(.)="${text}"]]`);
const button = (text, scope = null) => (scope ?? browser).$(`.//button[normalize-space(.)="${text}"]`);
const byLabel = (label, scope = null) => (scope ?? browser).$(`[aria-label="${label}"]`);
const pageText = async () => textOf(await $('#app'));

async function waitForText(text, { present = true } = {}) {
  let shown = '';
  await browser.waitUntil(async () => (shown = await pageText()).includes(text) === present, {
    timeoutMsg: `expected "${text}" ${present ? 'on' : 'gone from'} the page`,
  }).catch((err) => {
    throw new Error(`${err.message}; it shows ${JSON.stringify(shown)}`);
  });
}

async function waitForRecords(path, condition, message) {
  let records = [];
  await browser.waitUntil(async () => condition((records = await serviceRecords(path, token))), {
    timeoutMsg: `${message}; the service holds ${JSON.stringify(records)}`,
  });
  return records;
}

const range = (days) => `from=${localDate(-days - 1)}&to=${localDate(1)}`;

before(async () => {
  await signInThroughPage();
  token = (await login()).token;
});

describe('time log', () => {
  const description = 'Manuell tid e2e';
  const findEntry = (records) => records.find((r) => r.description === description);

  // The program of this file runs under LANG=C (wdio.conf.js), whose own date form is M/D/Y.
  it('shows its date field as YYYY-MM-DD, year, month and day in that order, under LANG=C', async () => {
    const pid = await windowPid(await waitForWindow({ name: '^Tidvara$' }));
    expect(readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0')).toEqual(expect.arrayContaining(['LANG=C', 'LC_ALL=C']));
    await showTab('Tid');
    await button('Lägg till tid').click();
    const field = await $('form input[type="date"]');
    await setDate(field, '2026-12-16');
    await screenshot('time-log-date-field');
    // Up changes the part that has the focus; the focus starts in the first part and moves right.
    await browser.execute((element) => element.focus(), field);
    const values = [];
    try {
      for (const keys of [['ArrowUp'], ['ArrowRight', 'ArrowUp'], ['ArrowRight', 'ArrowUp']]) {
        await browser.keys(keys);
        values.push(await field.getValue());
      }
    } finally {
      await button('Avbryt').click();
    }
    expect(values).toEqual(['2027-12-16', '2027-01-16', '2027-01-17']);
  });

  it('adds 2 hours and 75 minutes as 195 minutes, shown under "Idag" with the totals', async () => {
    await showTab('Tid');
    await button('Lägg till tid').click();
    const form = await $('form');
    await choose(await form.$('select'), 'Webbplats (Acme AB)');
    const [hours, minutes] = await form.$$('input[type="number"]');
    await hours.setValue('2');
    await minutes.setValue('75');
    await form.$('input[type="text"]').setValue(description);
    await screenshot('time-log-add-form');
    await form.$('button[type="submit"]').click();

    const entry = findEntry(await waitForRecords(`/time-logs?${range(7)}`, findEntry, 'the new entry'));
    expect([entry.minutes, entry.project_id, entry.is_billable]).toEqual([195, expect.any(Number), true]);
    const today = await textOf(await $('//section[h3[normalize-space(.)="Idag"]]'));
    expect(today).toContain(description);
    expect(today).toContain('3t 15m');
    await waitForText('Senaste 7 dagarna');
    await screenshot('time-log-list');
  });

  it('corrects the entry in its card', async () => {
    const entry = await card(description);
    await byLabel('Redigera', entry).click();
    const form = await $('li form');
    const [hours, minutes] = await form.$$('input[type="number"]');
    await hours.setValue('1');
    await minutes.setValue('5');
    await screenshot('time-log-edit');
    await button('Spara', form).click();
    await waitForRecords(`/time-logs?${range(7)}`, (r) => findEntry(r)?.minutes === 65, 'the entry at 65 minutes');
    expect(await textOf(await card(description))).toContain('1t 5m');
  });

  it('deletes the entry only after a yes in the dialog', async () => {
    await answerQuestion(await byLabel('Ta bort', await card(description)), false);
    expect(findEntry(await serviceRecords(`/time-logs?${range(7)}`, token))).toBeDefined();
    await answerQuestion(await byLabel('Ta bort', await card(description)), true);
    await waitForRecords(`/time-logs?${range(7)}`, (r) => !findEntry(r), 'the entry to go');
    await waitForText(description, { present: false });
  });
});

describe('tasks', () => {
  const title = 'Förfallen e2e';
  const findTask = (records) => records.find((r) => r.title === title);

  it('adds a task due yesterday, whose date shows in red', async () => {
    await showTab('Uppgifter');
    await button('Lägg till uppgift').click();
    const form = await $('form');
    await form.$('input[type="text"]').setValue(title);
    await choose(await form.$('select'), 'Webbplats (Acme AB)');
    await setDate(await form.$('input[type="date"]'), localDate(-1));
    await screenshot('tasks-add-form');
    await form.$('button[type="submit"]').click();
    await waitForRecords('/tasks?completed=false', (r) => findTask(r)?.due_date === localDate(-1), 'the new task');
    const due = await (await card(title)).$(`.//span[normalize-space(.)="${localDate(-1)}"]`);
    await expect(due).toHaveElementClass('text-red-500');
    await screenshot('tasks-list');
  });

  it('leaves the list once ticked, and comes back struck through with "Slutförd"', async () => {
    await byLabel('Markera som klar', await card(title)).click();
    await waitForRecords('/tasks?completed=true', (r) => findTask(r)?.is_completed === true, 'the task completed');
    await waitForText(title, { present: false });
    await $('//label[normalize-space(.)="Slutförd"]/input').click();
    await waitForText(title);
    await expect(await (await card(title)).$('p.line-through')).toHaveText(title);
  });

  it('narrows to another project without a request', async () => {
    const before = (await serviceRequests()).length;
    const filter = await $('//span[normalize-space(.)="Filter:"]/following-sibling::select');
    await choose(await filter, 'Intern administration');
    await waitForText('Inga uppgifter');
    expect((await serviceRequests()).length).toBe(before);
    await choose(await filter, 'Alla projekt');
    await waitForText(title);
  });

  it('corrects the task and deletes it after a yes', async () => {
    await byLabel('Redigera', await card(title)).click();
    await screenshot('tasks-edit');
    await button('Avbryt', await $('li form')).click();
    await answerQuestion(await byLabel('Ta bort', await card(title)), true);
    await waitForRecords('/tasks?completed=true', (r) => !findTask(r), 'the task to go');
  });
});

describe('expenses', () => {
  const description = 'Kontorsmaterial e2e';
  let files;
  const findExpense = (records) => records.find((r) => r.description === description);
  const stored = async (receiptPath) => {
    const response = await fetch(`${WEB_URL}/storage/${receiptPath}`);
    return { type: response.headers.get('content-type'), bytes: Buffer.from(await response.arrayBuffer()) };
  };

  before(() => {
    files = receiptFixtures();
  });

  it('adds an expense with a PDF picked in the dialog, stored with its content type', async () => {
    await showTab('Utlägg');
    await button('Lägg till utlägg').click();
    const form = await $('form');
    await form.$('input[type="text"]').setValue(description);
    await (await form.$$('input[type="number"]'))[0].setValue('1234.50');
    await pickFile(await button('Klicka för att bifoga kvitto', form), files.pdf.path);
    expect(await textOf(form)).toContain(files.pdf.name);
    await screenshot('expenses-add-form');
    await form.$('button[type="submit"]').click();

    const records = await waitForRecords(`/expenses?${range(30)}`, (r) => findExpense(r)?.receipt_path, 'the expense with its receipt');
    const expense = findExpense(records);
    expect(await stored(expense.receipt_path)).toEqual({ type: 'application/pdf', bytes: files.pdf.bytes });
    await expect(await (await card(description)).$('span[title="Kvitto bifogat"]')).toHaveText('Kvitto');
    // The demo's own expense of 495 kr and this one.
    await waitForText(`1${NBSP}729,50${NBSP}kr`);
    await screenshot('expenses-list');
  });

  it('opens the receipt in the system browser and removes it after a yes', async () => {
    const expense = findExpense(await serviceRecords(`/expenses?${range(30)}`, token));
    const before = openerCalls().length;
    await (await card(description)).$('a=Visa kvitto').click();
    expect(await newOpenerCalls(before)).toEqual([`${WEB_URL}/storage/${expense.receipt_path}`]);

    await answerQuestion(await button('Ta bort kvitto', await card(description)), true);
    await waitForRecords(`/expenses?${range(30)}`, (r) => findExpense(r)?.receipt_path === null, 'the receipt to go');
    await (await card(description)).$('button[title="Bifoga kvitto"]').waitForExist();
  });

  it('attaches a PNG from the card', async () => {
    await pickFile(await (await card(description)).$('button[title="Bifoga kvitto"]'), files.png.path);
    const records = await waitForRecords(`/expenses?${range(30)}`, (r) => findExpense(r)?.receipt_path, 'the PNG receipt');
    expect(await stored(findExpense(records).receipt_path)).toEqual({ type: 'image/png', bytes: files.png.bytes });
  });

  it('shows "Kunde inte ladda upp kvittot" under the header when the service refuses the file as too large', async () => {
    const other = 'Tågbiljett Göteborg';
    const { id } = (await serviceRecords(`/expenses?${range(30)}`, token)).find((r) => r.description === other);
    await planServiceFault({ method: 'POST', path: `/api/expenses/${id}/receipt`, status: 413 });
    await pickFile(await (await card(other)).$('button[title="Bifoga kvitto"]'), files.png.path);
    await expect($('[role="alert"]')).toHaveText('Kunde inte ladda upp kvittot');
    expect(await $('form').isExisting()).toBe(false);
    expect((await serviceRecords(`/expenses?${range(30)}`, token)).find((r) => r.id === id).receipt_path).toBeNull();
    await (await card(other)).$('button[title="Bifoga kvitto"]').waitForEnabled();
  });

  it('shows "Kunde inte ladda upp kvittot" when a receipt picked with a new expense is refused; the expense is saved without it', async () => {
    const refused = 'Skannat kvitto e2e';
    await button('Lägg till utlägg').click();
    const form = await $('form');
    await form.$('input[type="text"]').setValue(refused);
    await (await form.$$('input[type="number"]'))[0].setValue('80');
    await pickFile(await button('Klicka för att bifoga kvitto', form), files.large.path);
    // Ten megabytes take the file reader a moment.
    await browser.waitUntil(async () => (await textOf(form)).includes(files.large.name), {
      timeout: 30000,
      timeoutMsg: 'the large receipt to be pending in the form',
    });
    await form.$('button[type="submit"]').click();
    await expect($('[role="alert"]')).toHaveText('Kunde inte ladda upp kvittot');
    expect(await $('form').isExisting()).toBe(false);
    await (await card(refused)).waitForExist();
    await screenshot('expenses-add-upload-refused');
    const saved = (await serviceRecords(`/expenses?${range(30)}`, token)).find((r) => r.description === refused);
    expect(saved.receipt_path).toBeNull();
    await api(`/expenses/${saved.id}`, { method: 'DELETE', token });
  });

  it('shows the inline edit form without the receipt area', async () => {
    await byLabel('Redigera', await card(description)).click();
    await screenshot('expenses-edit');
    await button('Avbryt', await $('li form')).click();
  });
});

describe('mileage', () => {
  const findTrip = (records) => records.find((r) => r.from_location === 'Stockholm' && r.to_location === 'Uppsala');

  before(async () => {
    // Only the new trip in the log, so the totals are its own.
    for (const trip of await serviceRecords(`/mileage-logs?${range(30)}`, token)) {
      await api(`/mileage-logs/${trip.id}`, { method: 'DELETE', token });
    }
  });

  it('adds Stockholm → Uppsala, 70 km at the default rate', async () => {
    await showTab('Körjournal');
    await button('Lägg till körning').click();
    const form = await $('form');
    const [from, to] = await form.$$('input[type="text"]');
    await from.setValue('Stockholm');
    await to.setValue('Uppsala');
    const [distance, rate] = await form.$$('input[type="number"]');
    expect(await rate.getValue()).toBe('25');
    await distance.setValue('70');
    await screenshot('mileage-add-form');
    await form.$('button[type="submit"]').click();
    const trip = findTrip(await waitForRecords(`/mileage-logs?${range(30)}`, findTrip, 'the new trip'));
    expect([trip.distance_km, trip.rate_per_km]).toEqual([70, 25]);
    const shown = await textOf(await card('Stockholm → Uppsala'));
    expect(shown).toContain('70 km');
    expect(shown).toContain(`175,00${NBSP}kr`);
    await waitForText('Senaste 30 dagarna: 70 km');
    await screenshot('mileage-list');
  });

  it('corrects the distance and deletes the trip after a yes', async () => {
    await byLabel('Redigera', await card('Stockholm → Uppsala')).click();
    const form = await $('li form');
    await (await form.$$('input[type="number"]'))[0].setValue('80');
    await screenshot('mileage-edit');
    await button('Spara', form).click();
    await waitForRecords(`/mileage-logs?${range(30)}`, (r) => findTrip(r)?.distance_km === 80, 'the trip at 80 km');
    expect(await textOf(await card('Stockholm → Uppsala'))).toContain(`200,00${NBSP}kr`);
    await answerQuestion(await byLabel('Ta bort', await card('Stockholm → Uppsala')), true);
    await waitForRecords(`/mileage-logs?${range(30)}`, (r) => !findTrip(r), 'the trip to go');
  });
  it('writes each distance and their total in the shortest plain decimal form', async () => {
    const trips = [12.3456789, 1e21, 1e-7];
    for (const distance_km of trips) {
      const body = { date: localDate(0), from_location: 'Hem', to_location: `Mål ${distance_km}`, distance_km, rate_per_km: 25, is_round_trip: false, is_billable: true };
      expect((await api('/mileage-logs', { method: 'POST', token, body })).status).toBe(201);
    }
    try {
      await showTab('Tid');
      await showTab('Körjournal');
      await waitForText('Senaste 30 dagarna: 1000000000000000000012.345679 km');
      for (const [distance_km, shown] of [[12.3456789, '12.3456789 km'], [1e21, '1000000000000000000000 km'], [1e-7, '0.0000001 km']]) {
        expect(await textOf(await card(`Hem → Mål ${distance_km}`))).toContain(shown);
      }
      await screenshot('mileage-plain-distances');
    } finally {
      // The log empty again for the views after.
      for (const trip of await serviceRecords(`/mileage-logs?${range(30)}`, token)) {
        await api(`/mileage-logs/${trip.id}`, { method: 'DELETE', token });
      }
    }
  });
});

describe('language', () => {
  async function chooseLanguage(name) {
    await $('button[title="Inställningar"], button[title="Settings"]').click();
    await button(name).click();
    await $('button[aria-label="Avbryt"], button[aria-label="Cancel"]').click();
  }

  const views = [
    { tab: 'Tid', english: ['Log time manually', 'Add time', 'Last 7 days'], swedish: 'Logga tid manuellt', fixed: [] },
    { tab: 'Uppgifter', english: ['Add task', 'All projects', 'Completed'], swedish: 'Lägg till uppgift', fixed: ['Filter:'] },
    { tab: 'Utlägg', english: ['Register expenses', 'Add expense', 'Travel'], swedish: 'Registrera utlägg', fixed: ['Senaste 30 dagarna', `495,00${NBSP}kr`] },
    { tab: 'Körjournal', english: ['Register trips', 'Add trip', 'No trips'], swedish: 'Registrera körningar', fixed: [] },
  ];

  for (const { tab, english, swedish, fixed } of views) {
    it(`switches the ${tab} view to English at once, except its fixed texts`, async () => {
      await showTab(tab);
      await waitForText(swedish);
      await chooseLanguage('English');
      for (const text of [...english, ...fixed]) await waitForText(text);
      expect(await pageText()).not.toContain(swedish);
      if (tab === 'Körjournal') await screenshot('mileage-english');
      await chooseLanguage('Svenska');
    });
  }
});
