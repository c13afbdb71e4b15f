// The window's menu bar, used from the keyboard as a user would: F10, arrows, Return.
import { xdotool } from './x11.js';

export const MENUS = ['Tidvara', 'Redigera', 'Hjälp'];

// Opens `menu` in X window `window` and picks its `position`-th item (the keys skip separators).
export async function chooseMenuItem(window, menu, position) {
  await xdotool(['windowfocus', '--sync', String(window)]);
  const keys = ['F10', ...Array(MENUS.indexOf(menu)).fill('Right'), ...Array(position).fill('Down'), 'Return'];
  await xdotool(['key', '--delay', '40', ...keys]);
}
