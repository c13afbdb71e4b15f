// The file reader reads only what the open-file dialog returned in this run.
import { expect } from '@wdio/globals';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { env } from '../support/env.js';
import { answer, invoke, startInvoke, waitForPage } from '../support/bridge.js';
import { Abort, until } from '../support/wait.js';
import { cancelDialog, typePath } from '../support/file-dialog.js';
import { searchWindows } from '../support/x11.js';

const DIALOG_TITLE = 'Välj kvitto e2e';

const dialogOpen = async () => (await searchWindows({ name: `^${DIALOG_TITLE}$` })).length > 0;
const dialogClosed = () =>
  until(async () => !(await dialogOpen()), { timeout: 1000, message: 'the dialog to close' }).then(() => true, () => false);

// Picks `file` in the open-file dialog the way a user types a path into it, repeated while the
// dialog is still open without an answer.

async function pickInDialog(file) {
  const call = await startInvoke('plugin:dialog|open', {
    options: { title: DIALOG_TITLE, filters: [{ name: 'Kvitton', extensions: ['pdf', 'png', 'txt'] }] },
  });
  const earlyAnswer = async () => {
    const early = await browser.execute((handle) => window.__e2eCalls[handle], call);
    if (early) throw new Abort(`the dialog call answered before a path was typed: ${JSON.stringify(early)}`);
  };
  const dialog = await until(
    async () => {
      await earlyAnswer();
      return (await searchWindows({ name: `^${DIALOG_TITLE}$` }))[0];
    },
    { message: `the dialog "${DIALOG_TITLE}"` },
  );
  for (let attempt = 1; ; attempt++) {
    await typePath(dialog, file);
    try {
      return await answer(call, { timeout: 3000 });
    } catch (err) {
      if (!(await dialogOpen())) throw err;
      if (attempt === 3) {
        await cancelDialog(dialog, dialogClosed);
        throw err;
      }
    }
  }
}

describe('file reader', () => {
  const dir = path.join(env.tmp, 'files-e2e');
  const picked = path.join(dir, 'kvitto.txt');
  const other = path.join(dir, 'other.txt');
  const link = path.join(dir, 'link-to-other.txt');
  const linkToPicked = path.join(dir, 'link-to-kvitto.txt');

  before(async () => {
    mkdirSync(dir, { recursive: true });
    writeFileSync(picked, 'kvitto 123 kr\n');
    writeFileSync(other, 'not picked\n');
    symlinkSync(other, link);
    symlinkSync(picked, linkToPicked);
    await waitForPage();
  });

  it('refuses a path the dialog did not return', async () => {
    const result = await invoke('plugin:fs|read_file', { path: other });
    expect(result).toEqual({ err: expect.any(String) });
  });

  it('reads the file picked in the dialog, and still nothing else', async () => {
    expect(await pickInDialog(picked)).toEqual({ ok: picked });
    const read = await invoke('plugin:fs|read_file', { path: picked });
    expect(Buffer.from(read.ok ?? '', 'base64').toString('utf8')).toBe('kvitto 123 kr\n');
    for (const refused of [other, link, dir, path.join(dir, '..', 'files-e2e', 'other.txt')]) {
      expect({ refused, result: await invoke('plugin:fs|read_file', { path: refused }) }).toEqual({
        refused,
        result: { err: expect.any(String) },
      });
    }
  });

  it('reads the picked file under another spelling of its path or through a link to it', async () => {
    for (const spelled of [`${dir}/./../files-e2e/kvitto.txt`, linkToPicked]) {
      const read = await invoke('plugin:fs|read_file', { path: spelled });
      expect({ spelled, text: Buffer.from(read.ok ?? '', 'base64').toString('utf8') }).toEqual({ spelled, text: 'kvitto 123 kr\n' });
    }
  });
});
