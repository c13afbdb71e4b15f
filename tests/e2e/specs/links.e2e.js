// The URL opener: plugin:shell|open and links that open a new window go to xdg-open (one
// argument, no shell); nothing else leaves the program, and the web view stays on its own page.
import { expect } from '@wdio/globals';
import { invoke, waitForPage } from '../support/bridge.js';
import { newOpenerCalls, openerCalls } from '../support/opener.js';

const PAGE = 'tidvara://localhost/index.html';

async function clickLink(href, target = '_blank') {
  await browser.execute(
    (href, target) => {
      document.getElementById('e2e-link')?.remove();
      const link = document.createElement('a');
      Object.assign(link, { id: 'e2e-link', href, target, textContent: 'e2e link' });
      link.style.cssText = 'position:fixed;top:40px;left:40px;z-index:99999;font-size:20px;background:#fff';
      document.body.append(link);
    },
    href,
    target,
  );
  await $('#e2e-link').click();
}

describe('URL opener', () => {
  before(async () => {
    await waitForPage();
  });

  it('opens web, mail and phone addresses as one argument each', async () => {
    const addresses = [
      'https://tidvara.se/register',
      'mailto:support@tidvara.se',
      'tel:0701234567',
      "https://tidvara.se/a?b=1&c=$(id);'x' y",
    ];
    const before = openerCalls().length;
    for (const path of addresses) expect(await invoke('plugin:shell|open', { path })).toEqual({ ok: null });
    expect(await newOpenerCalls(before, addresses.length)).toEqual(addresses);
  });

  it('refuses every other address', async () => {
    const before = openerCalls().length;
    for (const path of ['file:///etc/passwd', 'javascript:alert(1)', 'https://', 'ftp://tidvara.se/x', ' https://tidvara.se']) {
      expect({ path, result: await invoke('plugin:shell|open', { path }) }).toEqual({
        path,
        result: { err: expect.any(String) },
      });
    }
    // Started in order: the next allowed address is the only one that arrives.
    await invoke('plugin:shell|open', { path: 'https://tidvara.se/after' });
    expect(await newOpenerCalls(before)).toEqual(['https://tidvara.se/after']);
  });

  it('opens a link with target _blank through the opener, not in the view', async () => {
    const before = openerCalls().length;
    await clickLink('https://tidvara.se/forgot-password');
    expect(await newOpenerCalls(before)).toEqual(['https://tidvara.se/forgot-password']);
    expect(await browser.getUrl()).toBe(PAGE);
  });

  it('keeps the view on its own page when the page navigates elsewhere', async () => {
    await browser.execute(() => {
      window.__e2eMarker = 'still here';
      window.location.href = 'https://example.com/';
    });
    // A later command is answered by the same page, which kept its state.
    expect(await invoke('get_app_version')).toEqual({ ok: '0.1.0' });
    expect(await browser.execute(() => [window.location.href, window.__e2eMarker])).toEqual([PAGE, 'still here']);
  });

  it('neither opens nor follows a link of another scheme with target _blank', async () => {
    const before = openerCalls().length;
    await clickLink('ftp://tidvara.se/file');
    await invoke('plugin:shell|open', { path: 'https://tidvara.se/barrier' });
    expect(await newOpenerCalls(before)).toEqual(['https://tidvara.se/barrier']);
    expect(await browser.getUrl()).toBe(PAGE);
  });
});
