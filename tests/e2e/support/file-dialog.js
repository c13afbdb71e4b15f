// The shell's open-file dialog, driven the way a user types a path into it.
import { pressKeysIn, xdotool } from './x11.js';

// Types `file` into the dialog's location entry and presses Return. The dialog builds that entry
// lazily, so keys that come too early can be lost: callers repeat this while the dialog stays open.
export async function typePath(dialog, file) {
  await pressKeysIn(dialog, ['ctrl+l', 'ctrl+a']);
  await xdotool(['type', '--delay', '10', file]);
  await xdotool(['key', 'Return']);
}

// A dialog left open would hold up every later step: it is cancelled before a test gives up on it.
// The location entry takes the first Escape while it holds typed text, so Escape is pressed until
// `gone()` says the dialog has closed, at most three times. Whether it closed comes back.
export async function cancelDialog(dialog, gone) {
  for (let press = 0; press < 3; press++) {
    await pressKeysIn(dialog, ['Escape']);
    if (await gone()) return true;
  }
  return false;
}
