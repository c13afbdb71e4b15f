// A session stored in the real keyring, locked when the program starts: gnome-keyring asks for its
// password through gcr-prompter, and the user takes longer to type it than the page waits for its
// stored session.
import { expect } from '@wdio/globals';
import { BUNDLE_ID } from '../support/env.js';
import { waitForPage } from '../support/bridge.js';
import { answerKeyringPrompt, keyringEntries, lockKeyring, startKeyring, stopKeyring } from '../support/keyring.js';
import { restartProgram, screenshot, signInThroughPage, waitForView } from '../support/page.js';
import { serviceRequests } from '../support/service.js';
import { until } from '../support/wait.js';

const ENTRY = { service: BUNDLE_ID, account: 'session' };
// Past the page's own wait for the stored session (3 s), as a user who looks up the password.
const TYPED_AFTER_MS = 8000;

describe('a session in a locked keyring', () => {
  before(async () => {
    await waitForPage();
  });

  after(async () => {
    // Unlocked again for the test files after this one, whatever this one left.
    await stopKeyring();
    await startKeyring();
  });

  it('is restored once the keyring password is typed 8 s into the start, with no second sign-in', async () => {
    await signInThroughPage();
    const [stored] = await until(async () => {
      const entries = await keyringEntries(ENTRY);
      return entries.length ? entries : null;
    }, { message: 'the session token in the keyring' });
    await lockKeyring();
    const requestsBefore = (await serviceRequests()).length;

    await restartProgram();
    await answerKeyringPrompt({ after: TYPED_AFTER_MS });
    await waitForView('frame', { timeout: 20000 });
    await screenshot('keyring-locked-restored');

    const logins = (await serviceRequests()).slice(requestsBefore)
      .filter((request) => request.method === 'POST' && request.path.endsWith('/login'));
    expect(logins).toEqual([]);
    expect((await keyringEntries(ENTRY)).map((entry) => entry.secret)).toEqual([stored.secret]);
  });
});
