// The program starts, loads its page from the embedded files and shows window "Tidvara".
import { expect } from '@wdio/globals';
import { invoke, waitForPage } from '../support/bridge.js';
import { waitForWindow, windowTitle } from '../support/x11.js';

describe('start-up', () => {
  before(async () => {
    await waitForPage();
  });

  it('loads the page from the program\'s own files', async () => {
    expect(await browser.getUrl()).toBe('tidvara://localhost/index.html');
    expect(await browser.getTitle()).toBe('tidvara-desktop');
    expect(await $('#app').isExisting()).toBe(true);
  });

  it('shows one window titled "Tidvara"', async () => {
    const window = await waitForWindow({ name: '^Tidvara$' });
    expect(await windowTitle(window)).toBe('Tidvara');
  });

  it('answers the page\'s own commands and refuses unknown ones', async () => {
    expect(await invoke('get_app_version', { ignored: true })).toEqual({ ok: '0.1.0' });
    expect(await invoke('no_such_command')).toEqual({ err: 'command no_such_command not found' });
  });

  it('gives the page one global of the shell', async () => {
    const bridge = await browser.execute(() => ({
      frozen: Object.isFrozen(window.__TIDVARA_BRIDGE__),
      members: Object.keys(window.__TIDVARA_BRIDGE__).filter((key) => !key.startsWith('__')).sort(),
    }));
    expect(bridge.frozen).toBe(true);
    expect(bridge.members).toEqual(expect.arrayContaining(['invoke', 'listen', 'unlisten']));
  });
});
