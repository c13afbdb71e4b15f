// The timer as a user meets it: the timer view, the tray's texts and menu, the global shortcuts,
// the day's entries, and a failing service. The tray is read through the test watcher, keys come
// from xdotool and the saved entries are read from the service.
import { expect } from '@wdio/globals';
import { QUARTER_HOUR_ACCOUNT } from '../support/accounts.js';
import { answerConfirm } from '../support/confirm-dialog.js';
import { clearServiceFaults, planServiceFault } from '../support/faults.js';
import { screenshot, signInThroughPage, waitForView } from '../support/page.js';
import { delayService, login, serviceRecords, serviceRequests } from '../support/service.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';
import { focusedWindow, isWithin, pressShortcut, startXHelper, waitForWindow } from '../support/x11.js';

const spaces = (n) => ' '.repeat(n);
const PAUSE = `⏸ Pausa timer${spaces(14)}⌘⌥P`;
const STOP = `⏹ Stoppa timer${spaces(12)}⌘⌥X`;
const SEPARATOR = { type: 'separator' };

const today = () => new Date().toISOString().slice(0, 10);

let item;
let window;
let token;
let projects;

const projectId = (name) => projects.find((p) => p.name === name).id;
const todaysEntries = () => serviceRecords(`/time-logs?from=${today()}&to=${today()}`, token);
const description = () => $('#timer-description');
const textOf = (selector) => browser.execute((s) => document.querySelector(s)?.textContent.replace(/\s+/g, ' ').trim() ?? null, selector);
const alertText = async () => ((await $('[role="alert"]').isExisting()) ? $('[role="alert"]').getText() : null);

async function trayTexts() {
  const properties = await item.properties();
  return { tooltip: properties.tooltip.title, title: properties.label };
}

async function waitForTray(check, { timeout = 10000, message } = {}) {
  let seen;
  await until(async () => check((seen = await trayTexts())), { timeout, message: `${message} (tray: ${JSON.stringify(seen)})` });
  return seen;
}

// Focus goes to another client's window, so that "forward" can be seen to happen.
async function focusElsewhere() {
  const other = await startXHelper(['window']);
  await until(async () => (await focusedWindow()) === other.window, { message: 'the helper window to take the focus' });
  return other;
}

const waitForFocus = () => until(async () => isWithin(await focusedWindow(), window), { message: 'the window to take the focus' });


async function chooseProject(name) {
  await $('#timer-project').selectByAttribute('value', String(projectId(name)));
}

// A stop before the first second is counted would send 0 minutes, which the service refuses.
const waitForFirstSecond = () => browser.waitUntil(async () => (await textOf('[data-test="clock"]')) !== '00:00:00');

async function waitForEntries(count) {
  let entries;
  await until(async () => (entries = await todaysEntries()).length === count, { message: `${count} entries of today at the service` });
  return entries;
}

describe('timer', () => {
  before(async () => {
    item = await watcher().waitForItem();
    window = await waitForWindow({ name: '^Tidvara$' });
    await signInThroughPage(QUARTER_HOUR_ACCOUNT);
    token = (await login(QUARTER_HOUR_ACCOUNT)).token;
    projects = await serviceRecords('/projects', token);
    await $('[data-view="timer"]').waitForDisplayed();
    await screenshot('timer-idle');
  });

  afterEach(async function () {
    if (this.currentTest.state === 'failed') await screenshot(`timer-failed-${this.currentTest.title.slice(0, 20)}`);
  });

  after(async () => {
    await clearServiceFaults();
  });

  it('starts on Start: the tray shows the time and the project, its menu pause and stop', async () => {
    await chooseProject('Webbplats');
    await $('[data-test="start"]').click();
    await waitForTray((t) => t.tooltip === '▶ 0:00 - Webbplats' && t.title === '▶ 0:00', {
      timeout: 2000,
      message: 'the running tooltip and title within two seconds',
    });
    await until(async () => (await item.menu())[2]?.label === '▶ Timer körs...', { message: 'the running menu' });
    expect(await item.menu()).toEqual([
      { label: 'Välj projekt', enabled: true, children: [
        { label: '   Intern administration', enabled: true },
        { label: '✓ Webbplats', enabled: true },
      ] },
      SEPARATOR,
      { label: '▶ Timer körs...', enabled: false },
      { label: PAUSE, enabled: true },
      { label: STOP, enabled: true },
      SEPARATOR,
      { label: 'Visa Tidvara', enabled: true },
      { label: 'Avsluta', enabled: true },
    ]);
    await screenshot('timer-running');
  });

  it('pauses and resumes on the global shortcuts while another window has the focus, and toggles on a left click', async () => {
    const other = await focusElsewhere();
    try {
      await pressShortcut('super+alt+p');
      await waitForTray((t) => t.tooltip.startsWith('⏸ 0:0') && t.title.startsWith('⏸ '), { message: 'the paused tooltip' });
      expect(await focusedWindow()).toBe(other.window);
      await $('[data-test="resume"]').waitForDisplayed();
      await screenshot('timer-paused');
      await pressShortcut('super+alt+s');
      await waitForTray((t) => t.tooltip.startsWith('▶ 0:0') && t.tooltip.endsWith(' - Webbplats'), { message: 'the running tooltip' });
    } finally {
      await other.stop();
    }
    await item.activate(5, 5);
    await waitForTray((t) => t.tooltip.startsWith('⏸ '), { message: 'a left click to pause' });
    await item.activate(5, 5);
    await waitForTray((t) => t.tooltip.startsWith('▶ '), { message: 'a second left click to resume' });
  });

  it('refuses a stop without a description, then saves the entry on Super+Alt+X', async () => {
    const other = await focusElsewhere();
    try {
      await pressShortcut('super+alt+x');
      await waitForFocus();
      await browser.waitUntil(async () => (await alertText()) === 'Ange en beskrivning innan du sparar');
      expect(await browser.execute(() => document.activeElement?.id)).toBe('timer-description');
      expect((await trayTexts()).tooltip.startsWith('▶ ')).toBe(true);
      expect(await todaysEntries()).toEqual([]);
    } finally {
      await other.stop();
    }

    await description().setValue('  Skrev rapport  ');
    // The scenarios before run within the timer's first second on a quick machine.
    await waitForFirstSecond();
    await pressShortcut('super+alt+x');
    const [entry] = await waitForEntries(1);
    expect(entry).toMatchObject({ project_id: projectId('Webbplats'), date: today(), minutes: 15, description: 'Skrev rapport', is_billable: true });
    expect(entry.end_time).toMatch(/^([01]\d|2[0-3]):[0-5]\d$/);
    // Started on the view's own button, so the entry has its start.
    expect(entry.start_time).toMatch(/^([01]\d|2[0-3]):[0-5]\d$/);
    await waitForTray((t) => t.tooltip === 'Tidvara' && t.title === '', { message: 'the idle tray' });
    await $(`[data-log="${entry.id}"]`).waitForDisplayed();
    await screenshot('timer-day');
    const card = await textOf(`[data-log="${entry.id}"]`);
    for (const part of ['Webbplats', 'Skrev rapport', '0t 15m']) expect(card).toContain(part);
    expect(await textOf('[data-test="total"]')).toBe('0t 15m');
    expect(await description().getValue()).toBe('');
  });

  it('switches to the timer tab for a project picked in the tray, and saves against a project picked while running', async () => {
    await $('nav').$('button=Tid').click();
    await $('[data-view="timer"]').waitForExist({ reverse: true });
    await item.clickMenuItem('   Intern administration');
    await $('[data-view="timer"]').waitForDisplayed();
    await browser.waitUntil(async () => (await $('#timer-project').getValue()) === String(projectId('Intern administration')));
    await until(async () => (await item.menuItem('✓ Intern administration')).enabled, { message: 'the tray to mark the pick' });

    await $('[data-test="start"]').click();
    await waitForTray((t) => t.tooltip.endsWith(' - Intern administration'), { message: 'the running tooltip' });
    await item.clickMenuItem('   Webbplats');
    await waitForTray((t) => t.tooltip.startsWith('▶ ') && t.tooltip.endsWith(' - Webbplats'), { message: 'the new project in the tooltip' });
    await browser.waitUntil(async () => (await $('#timer-project').getValue()) === String(projectId('Webbplats')));
    await description().setValue('Byte av projekt');
    await waitForFirstSecond();
    await $('[data-test="stop"]').click();
    const entries = await waitForEntries(2);
    expect(entries.find((e) => e.description === 'Byte av projekt')).toMatchObject({ project_id: projectId('Webbplats'), minutes: 15 });
  });

  it("edits the day's entry, and deletes it only after a yes in the dialog", async () => {
    const [entry] = (await todaysEntries()).filter((e) => e.description === 'Byte av projekt');
    const card = `[data-log="${entry.id}"]`;
    await $(`${card} button[title="Redigera"]`).click();
    await $(`${card} input[type="number"]`).setValue('40');
    await $(`${card} input[type="text"]`).setValue('Rättad');
    await $(`${card} button[type="submit"]`).click();
    await until(async () => (await todaysEntries()).find((e) => e.id === entry.id)?.minutes === 40, { message: 'the edit at the service' });
    expect((await todaysEntries()).find((e) => e.id === entry.id)).toMatchObject({ minutes: 40, description: 'Rättad', project_id: projectId('Webbplats') });
    await browser.waitUntil(async () => (await textOf('[data-test="total"]')) === '0t 55m');

    await $(`${card} button[title="Ta bort"]`).click();
    await answerConfirm({ pid: item.pid, mainWindow: window, yes: false });
    expect((await todaysEntries()).map((e) => e.id)).toContain(entry.id);
    await $(`${card} button[title="Ta bort"]`).click();
    await answerConfirm({ pid: item.pid, mainWindow: window, yes: true });
    await waitForEntries(1);
    await $(card).waitForExist({ reverse: true });
    expect(await textOf('[data-test="total"]')).toBe('0t 15m');
  });

  it('shows the failure of a save and keeps the timer running; the next stop saves one entry', async () => {
    await $('[data-test="start"]').click();
    await waitForTray((t) => t.tooltip.startsWith('▶ '), { message: 'the running tooltip' });
    await description().setValue('Tjänsten svarar fel');
    await waitForFirstSecond();
    await planServiceFault({ method: 'POST', path: '/api/time-logs', status: 500 });
    await $('[data-test="stop"]').click();
    await browser.waitUntil(async () => (await alertText()) === 'Kunde inte spara tiden. Försök igen.');
    expect((await trayTexts()).tooltip.startsWith('▶ ')).toBe(true);
    expect(await $('[data-test="pause"]').isDisplayed()).toBe(true);
    expect(await todaysEntries()).toHaveLength(1);

    // The line follows a change of language made while it shows, and back.
    const settings = () => $('[aria-labelledby="settings-title"]');
    await $('#app > div > header > button[title="Inställningar"]').click();
    await settings().$('button=English').click();
    await browser.waitUntil(async () => (await alertText()) === 'Could not save time. Try again.', {
      timeoutMsg: 'the failure line to read in English',
    });
    await screenshot('timer-failure-english-settings');
    await settings().$('button[title="Cancel"]').click();
    await settings().waitForExist({ reverse: true });
    expect(await alertText()).toBe('Could not save time. Try again.');
    await screenshot('timer-failure-english');
    await $('#app > div > header > button[title="Settings"]').click();
    await settings().$('button=Svenska').click();
    await settings().$('button[title="Avbryt"]').click();
    await settings().waitForExist({ reverse: true });
    expect(await alertText()).toBe('Kunde inte spara tiden. Försök igen.');

    await $('[data-test="stop"]').click();
    const entries = await waitForEntries(2);
    expect(entries.filter((e) => e.description === 'Tjänsten svarar fel')).toHaveLength(1);
    await waitForTray((t) => t.tooltip === 'Tidvara', { message: 'the idle tray' });
    expect(await alertText()).toBeNull();
  });

  it('a slow save seen from a timer view mounted anew during it: its failure shows there, and a saved entry is listed', async () => {
    const tabs = () => $$('nav button');
    const dayListings = async () =>
      (await serviceRequests()).filter((r) => r.method === 'GET' && r.path === `/api/time-logs?from=${today()}&to=${today()}`).length;
    const stopThenSwitchTabs = async () => {
      await delayService(1500);
      await $('[data-test="stop"]').click();
      await (await tabs())[1].click();
      await (await tabs())[0].click();
      await $('[data-view="timer"]').waitForDisplayed();
    };
    await $('[data-test="start"]').click();
    await description().setValue('Långsam tjänst');
    await waitForFirstSecond();
    await planServiceFault({ method: 'POST', path: '/api/time-logs', status: 500 });
    try {
      await stopThenSwitchTabs();
      await browser.waitUntil(async () => (await alertText()) === 'Kunde inte spara tiden. Försök igen.', {
        timeoutMsg: 'the failure of the earlier view\'s save to show',
      });
      await screenshot('timer-remounted-save-failed');
      expect(await $('[data-test="stop"]').isDisplayed()).toBe(true);

      await description().setValue('Långsam tjänst');
      const listedBefore = await dayListings();
      await stopThenSwitchTabs();
      await $('[data-test="start"]').waitForDisplayed();
      await browser.waitUntil(async () => (await textOf('[data-view="timer"]')).includes('Långsam tjänst'), {
        timeoutMsg: 'the entry saved by the earlier view to be listed',
      });
      // The new view's mount, the earlier view's reload and then the new view's own: the save is over.
      await until(async () => (await dayListings()) >= listedBefore + 3, { message: 'the save and its reloads to end' });
    } finally {
      await delayService(0);
    }
    expect((await todaysEntries()).filter((e) => e.description === 'Långsam tjänst')).toHaveLength(1);
  });

  it('signed out with the timer running: the tray goes on, its stop only brings the sign-in view forward', async () => {
    await $('[data-test="start"]').click();
    await waitForTray((t) => t.tooltip === '▶ 0:00 - Webbplats', { message: 'the running tooltip' });
    await $('header button:last-of-type').click();
    await waitForView('sign-in');
    const other = await focusElsewhere();
    try {
      await item.clickMenuItem(STOP);
      await waitForFocus();
    } finally {
      await other.stop();
    }
    await pressShortcut('super+alt+x');
    await waitForView('sign-in');
    const texts = await trayTexts();
    expect(texts.tooltip).toMatch(/^▶ 0:0\d - Webbplats$/);
    expect(texts.title).toMatch(/^▶ 0:0\d$/);
    expect(await todaysEntries()).toHaveLength(3);
    // The tray's pause still acts on the timer.
    await item.clickMenuItem(PAUSE);
    await waitForTray((t) => t.tooltip.startsWith('⏸ '), { message: 'the paused tooltip while signed out' });
  });
});
