// The record views as a user drives them: the tab bar, the shell's yes/no and open-file dialogs
// answered through X, and the fixture files a receipt is picked from.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { env } from './env.js';
import { answerConfirm } from './confirm-dialog.js';
import { cancelDialog, typePath } from './file-dialog.js';
import { until } from './wait.js';
import { searchWindows, waitForWindow, windowPid } from './x11.js';

export async function showTab(label) {
  const tab = await $(`//nav//button[normalize-space(.)="${label}"]`);
  await tab.click();
}

// The program's process and main window, which the dialogs are told apart from.
let program = null;
async function programIds() {
  if (!program) {
    const mainWindow = await waitForWindow({ name: '^Tidvara$' });
    program = { pid: await windowPid(mainWindow), mainWindow };
  }
  return program;
}

const programWindows = async () => searchWindows({ pid: (await programIds()).pid });

// Runs `open`, which makes the program open a dialog; answers the dialog's window.
async function withDialog(open, { message }) {
  const { mainWindow } = await programIds();
  await open();
  return until(async () => (await programWindows()).find((w) => w !== mainWindow), { message });
}

async function dialogGone(dialog, timeout) {
  try {
    await until(async () => !(await programWindows()).includes(dialog), { timeout, message: 'the dialog to close' });
    return true;
  } catch {
    return false;
  }
}

// Presses the element that asks the yes/no question, and answers it.
export async function answerQuestion(element, yes) {
  const { pid, mainWindow } = await programIds();
  await element.click();
  await answerConfirm({ pid, mainWindow, yes });
}

// Presses the element that opens the open-file dialog and picks `file` there the way a user types
// a path, repeated while the dialog stays open.
export async function pickFile(element, file) {
  const dialog = await withDialog(() => element.click(), { message: 'the open-file dialog' });
  for (let attempt = 1; ; attempt++) {
    await typePath(dialog, file);
    if (await dialogGone(dialog, 3000)) return;
    if (attempt === 3) {
      const closed = await cancelDialog(dialog, () => dialogGone(dialog, 1000));
      throw new Error(`the open-file dialog did not take ${file}${closed ? '' : ', nor closed on Escape'}`);
    }
  }
}

// Receipt files: two small ones, and one the service refuses as too large.
export function receiptFixtures() {
  const dir = path.join(env.tmp, 'receipts-e2e');
  mkdirSync(dir, { recursive: true });
  const pdf = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');
  // A 1 by 1 PNG.
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
    'base64',
  );
  // One byte over the service's upload limit of 10 MiB.
  const large = Buffer.alloc(10 * 1024 * 1024 + 1, 0x20);
  const files = { pdf: ['Kvitto mars.pdf', pdf], png: ['Parkering.PNG', png], large: ['Skanning stor.pdf', large] };
  const written = {};
  for (const [key, [name, bytes]] of Object.entries(files)) {
    written[key] = { path: path.join(dir, name), name, bytes };
    writeFileSync(written[key].path, bytes);
  }
  return written;
}

// Sets a date field's value the way its picker would, with the input event Vue listens to.
export async function setDate(element, value) {
  await browser.execute(
    (field, text) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    element,
    value,
  );
}

// Chooses the option with that text the way the selection list's popup would, with the change
// event Vue listens to. Clicking options through the driver can leave the popup holding the grab.
export async function choose(select, text) {
  // The project list may still be on its way from the service.
  await browser.waitUntil(
    () =>
      browser.execute(
        (field, label) => {
          const option = [...field.options].find((o) => o.text.trim() === label);
          if (!option) return false;
          option.selected = true;
          field.dispatchEvent(new Event('change', { bubbles: true }));
          return true;
        },
        select,
        text,
      ),
    { timeoutMsg: `no option "${text}" in the selection list` },
  );
}

// The element's text as the document holds it, also where a line is cut with an ellipsis.
export async function textOf(element) {
  await element.waitForExist();
  return browser.execute((node) => node.textContent.replace(/[ \t\r\n]+/g, ' ').trim(), element);
}

// The local calendar date `days` from today as YYYY-MM-DD, as the program's page counts it.
export function localDate(days = 0) {
  const day = new Date();
  day.setDate(day.getDate() + days);
  const pad = (n) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}
