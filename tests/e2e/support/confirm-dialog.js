// The shell's yes/no dialog, answered the way a user would: the program's new window is found,
// focused, and answered with its OK button's mnemonic (yes) or Escape (no).
import { until } from './wait.js';
import { pressKeysIn, searchWindows } from './x11.js';

export async function answerConfirm({ pid, mainWindow, yes }) {
  const dialog = await until(async () => (await searchWindows({ pid })).find((w) => w !== mainWindow), {
    message: 'the yes/no dialog',
  });
  await pressKeysIn(dialog, [yes ? 'alt+o' : 'Escape']);
  await until(async () => !(await searchWindows({ pid })).includes(dialog), { message: 'the yes/no dialog to close' });
}
