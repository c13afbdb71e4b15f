// The frame around the views, used as a user would: an audio context started without input, the
// sign-in view's links, the Edit menu's keys in its fields, the About and Help panels from the menu
// bar over the sign-in view and the frame, and the settings view: the language, kept for the next
// start, the service's pages and the focus kept inside it.
import { expect } from '@wdio/globals';
import { API_URL } from '../support/env.js';
import { waitForPage } from '../support/bridge.js';
import { chooseMenuItem } from '../support/menubar.js';
import { newOpenerCalls, openerCalls } from '../support/opener.js';
import {
  localStorageItems,
  restartProgram,
  screenshot,
  signInThroughPage,
  tabLabels,
  waitForView,
} from '../support/page.js';
import { watcher } from '../support/watcher.js';
import { waitForWindow, xdotool } from '../support/x11.js';

const WEB_URL = API_URL.replace('/api', '');
const about = () => $('[role="dialog"][aria-labelledby="about-title"]');
const help = () => $('[role="dialog"][aria-labelledby="help-title"]');
const settings = () => $('[role="dialog"][aria-labelledby="settings-title"]');

// The element a click at the centre of `element` lands on: which overlay lies on top.
async function topmostAt(element) {
  return browser.execute((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit?.closest('[role="dialog"]')?.getAttribute('aria-labelledby') ?? null;
  }, element);
}

describe('frame', () => {
  let window;

  before(async () => {
    await waitForPage();
    window = await waitForWindow({ name: '^Tidvara$' });
    await waitForView('sign-in');
  });

  // First, before any input reaches the page: the half-hour tone is played from a timer, never
  // from a gesture.
  it('runs an audio context that the page makes from a timer, with no input before it', async () => {
    await browser.execute(() => {
      setTimeout(() => {
        window.e2eToneContext = new AudioContext();
      }, 10);
    });
    let state = null;
    await browser.waitUntil(async () => (state = await browser.execute(() => window.e2eToneContext?.state ?? null)) === 'running', {
      timeout: 5000,
      timeoutMsg: `expected the audio context to run; it is ${state}`,
    });
    await browser.execute(() => window.e2eToneContext.close());
  });

  describe('on the sign-in view', () => {
    it('opens the forgotten-password and sign-up pages with the URL opener', async () => {
      for (const path of ['/forgot-password', '/register']) {
        const before = openerCalls().length;
        await $(`a[href$="${path}"]`).click();
        expect(await newOpenerCalls(before)).toEqual([`${WEB_URL}${path}`]);
      }
      expect(await browser.getUrl()).toBe('tidvara://localhost/index.html');
    });

    it('lets the Edit menu keys select, copy and paste in the fields', async () => {
      const email = 'kopia@exempel.se';
      await $('#email').setValue(email);
      await $('#password').clearValue();
      // The caret lands in the text: only Ctrl+A makes the copy take the whole address.
      await $('#email').click();
      await xdotool(['windowfocus', '--sync', String(window)]);
      await xdotool(['key', 'ctrl+a', 'ctrl+c']);
      await $('#password').click();
      await xdotool(['key', 'ctrl+v']);
      await browser.waitUntil(async () => (await $('#password').getValue()) === email, {
        timeoutMsg: 'the copied e-mail address to be pasted into the password field',
      });
      expect(await $('#email').getValue()).toBe(email);
    });

    it('opens the About panel from the menu bar over the sign-in view', async () => {
      await chooseMenuItem(window, 'Tidvara', 1);
      await about().waitForDisplayed();
      expect(await about().$('h2').getText()).toBe('Tidvara Desktop');
      expect(await about().$('p*=Version').getText()).toBe('Version 0.1.0');
      expect(await $('#email').isExisting()).toBe(true);
      await screenshot('about-over-sign-in');
      await about().$('button=Stäng').click();
      await about().waitForExist({ reverse: true });
    });
  });

  describe('signed in', () => {
    before(async () => {
      await $('#email').clearValue();
      await signInThroughPage();
    });

    it('opens About and both Help topics from the menu bar, Help on top', async () => {
      await chooseMenuItem(window, 'Tidvara', 1);
      await about().waitForDisplayed();
      expect(await about().$('p*=Version').getText()).toBe('Version 0.1.0');

      await chooseMenuItem(window, 'Hjälp', 1);
      await help().waitForDisplayed();
      expect(await help().$('h2').getText()).toBe('Kom igång');
      expect(await topmostAt(await about())).toBe('help-title');
      await screenshot('help-over-about');

      await help().$('button[title="Stäng"]').click();
      await about().$('button=Stäng').click();
      await chooseMenuItem(window, 'Hjälp', 2);
      await help().waitForDisplayed();
      expect(await help().$('h2').getText()).toBe('Kortkommandon');
      expect(await help().$$('li').map((row) => row.getText())).toEqual([
        expect.stringMatching(/^Starta\/Fortsätt timer\s*⌘⌥S$/),
        expect.stringMatching(/^Pausa timer\s*⌘⌥P$/),
        expect.stringMatching(/^Stoppa timer\s*⌘⌥X$/),
      ]);
      await help().$('button[title="Stäng"]').click();
      await help().waitForExist({ reverse: true });
      expect(await about().isExisting()).toBe(false);
    });

    it('gives the focus to the view now shown when About closes after a tray pick left the tab it was opened from', async () => {
      const item = await watcher().waitForItem();
      await $('nav').$('button=Uppgifter').click();
      const add = await $('main').$('button=Lägg till uppgift');
      await browser.execute((button) => button.focus(), add);
      await chooseMenuItem(window, 'Tidvara', 1);
      await about().waitForDisplayed();
      await item.clickMenuItem('   Webbplats');
      await $('[data-view="timer"]').waitForDisplayed();
      await about().$('button=Stäng').click();
      await about().waitForExist({ reverse: true });
      expect(await browser.execute(() => document.activeElement?.id)).toBe('timer-project');
      await screenshot('focus-after-about');
    });

    it('switches to English from the settings at once, the frame behind included', async () => {
      await $('#app > div > header > button[title="Inställningar"]').click();
      await settings().waitForDisplayed();
      // The focus moves into the view, to its first control.
      expect(await browser.execute(() => document.activeElement?.title)).toBe('Avbryt');
      await screenshot('settings');
      await settings().$('button=English').click();

      expect(await settings().$('h2').getText()).toBe('Settings');
      expect(await settings().$('button=English').getAttribute('aria-pressed')).toBe('true');
      expect(await tabLabels()).toEqual(['Timer', 'Time', 'Tasks', 'Expenses', 'Mileage']);
      const tooltips = await browser.execute(() =>
        [...document.querySelectorAll('#app > div > header > button')].map((button) => button.title),
      );
      expect(tooltips).toEqual(['Settings', 'Log out']);
      expect((await localStorageItems()).locale).toBe('en');
      await screenshot('settings-english');
    });

    it("opens the service's customer and project pages", async () => {
      // One after the other: two openers started at once may write their calls in either order.
      for (const [label, path] of [
        ['Manage customers', '/customers'],
        ['Manage projects', '/projects'],
      ]) {
        const before = openerCalls().length;
        await settings().$(`button*=${label}`).click();
        expect(await newOpenerCalls(before)).toEqual([`${WEB_URL}${path}`]);
      }
      expect(await settings().isDisplayed()).toBe(true);
    });

    it('keeps Tab inside the settings view, from its last control round to its first', async () => {
      const focused = () => browser.execute(() => document.activeElement?.textContent.trim() || document.activeElement?.title);
      const inSettings = () => browser.execute(() => !!document.activeElement?.closest('[aria-labelledby="settings-title"]'));
      await browser.execute((card) => [...card.querySelectorAll('button')].at(-1).focus(), await settings());
      expect(await focused()).toBe('Manage projects');
      await browser.keys(['Tab']);
      expect([await inSettings(), await focused()]).toEqual([true, 'Cancel']);
      await browser.keys(['Tab']);
      expect([await inSettings(), await focused()]).toEqual([true, 'Svenska']);
      await screenshot('settings-focus-inside');
      // Shift+Tab as the keyboard sends it.
      await xdotool(['windowfocus', '--sync', String(window)]);
      const shiftTab = () => xdotool(['key', 'shift+Tab']);
      await shiftTab();
      expect(await focused()).toBe('Cancel');
      await shiftTab();
      expect([await inSettings(), await focused()]).toEqual([true, 'Manage projects']);
    });

    it('starts in English next time', async () => {
      await restartProgram();
      await waitForView('frame');
      expect(await tabLabels()).toEqual(['Timer', 'Time', 'Tasks', 'Expenses', 'Mileage']);

      // And back to Swedish.
      await $('#app > div > header > button[title="Settings"]').click();
      await settings().$('button=Svenska').click();
      expect(await tabLabels()).toEqual(['Timer', 'Tid', 'Uppgifter', 'Utlägg', 'Körjournal']);
      await settings().$('button[title="Avbryt"]').click();
      await settings().waitForExist({ reverse: true });
    });
  });
});
