// The global shortcuts on the real KDE portal stack (support/kde.js): the driven program starts as
// on a KDE Plasma Wayland session, its X11 window on KWin's Xwayland, and binds through Debian's
// xdg-desktop-portal with its KDE backend into kglobalaccel, which KWin hosts.
import { expect } from '@wdio/globals';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { PORTAL_ACCOUNT } from '../support/accounts.js';
import { waitForPage } from '../support/bridge.js';
import { env } from '../support/env.js';
import { META_ALT, kdeStack } from '../support/kde.js';
import { signInThroughPage, waitForView } from '../support/page.js';
import { login, serviceRecords } from '../support/service.js';
import { until } from '../support/wait.js';
import { watcher } from '../support/watcher.js';

// The session's handle token, which this backend names the component by (it knows no app id for
// a program outside a sandbox).
const COMPONENT = '/component/com_tidvara_desktop';
const key = (letter) => META_ALT | letter.charCodeAt(0);
const BOUND = {
  'timer-start': [key('S')],
  'timer-pause': [key('P')],
  'timer-stop': [key('X')],
};
const TRIGGER_LINES = [
  'global shortcut Starta/fortsätt timer: Meta+Alt+S\n',
  'global shortcut Pausa timer: Meta+Alt+P\n',
  'global shortcut Stoppa timer: Meta+Alt+X\n',
];

let item;

// What the driven program wrote to standard error in this session.
function programOutput() {
  const log = readFileSync(env.driverLog, 'utf8');
  return log.slice(log.lastIndexOf('=== program output for kde-portal.e2e.js'));
}

function secondsRunning(pid) {
  return Number(execFileSync('ps', ['-o', 'etimes=', '-p', String(pid)], { encoding: 'utf8' }).trim());
}

describe('global shortcuts through the KDE portal stack', () => {
  before(async () => {
    await waitForPage();
    item = await watcher().waitForItem();
    expect(readFileSync(`/proc/${item.pid}/environ`, 'utf8').split('\0')).toContain(`DISPLAY=${kdeStack().display}`);
  });

  it('binds the three shortcuts in kglobalaccel with Meta+Alt+S, P and X, under the session token', async () => {
    expect(kdeStack().frontendOutput()).toContain('Using kde.portal for org.freedesktop.impl.portal.GlobalShortcuts');
    await until(async () => (await kdeStack().components()).includes(COMPONENT), {
      timeout: 20000,
      message: `kglobalaccel's component ${COMPONENT}`,
    });
    expect(await kdeStack().shortcuts(COMPONENT)).toEqual(BOUND);
    await until(() => TRIGGER_LINES.every((line) => programOutput().includes(line)), {
      message: `the bound triggers on standard error (got ${JSON.stringify(programOutput())})`,
    });
  });

  it('starts the timer from a shortcut triggered in kglobalaccel, as the tray shows', async () => {
    await signInThroughPage(PORTAL_ACCOUNT);
    const { token } = await login(PORTAL_ACCOUNT);
    const [project] = await serviceRecords('/projects', token);
    await $('#timer-project').selectByAttribute('value', String(project.id));
    await kdeStack().invoke(COMPONENT, 'timer-start');
    await until(async () => (await item.properties()).tooltip.title === '▶ 0:00 - Kundportal', {
      message: 'the running tooltip',
    });
  });

  it('is still running a minute after its start, its tray answering, with nothing the portal said gone wrong', async () => {
    // The portal's answers come after start-up, and the bind's time-out is 30 s: a minute covers
    // both.
    await until(() => secondsRunning(item.pid) >= 60, { timeout: 75000, interval: 1000, message: 'a minute of running' });
    expect(readFileSync(`/proc/${item.pid}/stat`, 'utf8').split(' ')[2]).not.toBe('Z');
    expect((await item.properties()).tooltip.title).toMatch(/^▶ \d+:\d\d - Kundportal$/);
    expect(programOutput()).not.toContain('global shortcuts: ');
    expect(programOutput()).not.toContain('Failed to setup app');
  }).timeout(90000);

  it('opens no shortcut settings over two starts in a row, each quit from the tray after 15 s; the keys stay bound', async () => {
    const projectOf = async () => {
      const { token } = await login(PORTAL_ACCOUNT);
      return (await serviceRecords('/projects', token))[0];
    };
    // The first start is the one the tests above drove; the second comes up signed in.
    for (const round of ['first', 'second']) {
      await until(() => secondsRunning(item.pid) >= 15, { timeout: 20000, interval: 500, message: `15 s of the ${round} start` });
      if (round === 'second') {
        await waitForView('frame');
        await $('#timer-project').selectByAttribute('value', String((await projectOf()).id));
        await kdeStack().invoke(COMPONENT, 'timer-start');
        await until(async () => (await item.properties()).tooltip.title === '▶ 0:00 - Kundportal', {
          message: 'the running tooltip after the second start',
        });
      }
      const { pid } = item;
      const logged = readFileSync(env.driverLog, 'utf8').length;
      await item.clickMenuItem('Avsluta');
      await until(() => !watcher().findItem({ pid }), { message: `the ${round} start to quit` });
      // The next start, for the rest of the run.
      await browser.reloadSession();
      await waitForPage();
      item = await watcher().waitForItem();
      const output = () => readFileSync(env.driverLog, 'utf8').slice(logged);
      await until(() => TRIGGER_LINES.every((line) => output().includes(line)), {
        timeout: 20000,
        message: `the session's triggers on standard error after the ${round} start (got ${JSON.stringify(output())})`,
      });
    }
    expect(kdeStack().opened()).toEqual([]);
    expect(await kdeStack().components()).toContain(COMPONENT);
    expect(await kdeStack().shortcuts(COMPONENT)).toEqual(BOUND);
  }).timeout(150000);
});
