// Keyboard focus of the modal views and panels: focus moves into a dialog when it opens, Tab and
// Shift+Tab go round inside the one on top, and on close it goes back to where it was, or, when
// that is gone, to where the user now is. A dialog lies above another when it comes later in the
// document (they share one layer).

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

interface OpenDialog {
  card: HTMLElement
  /** What had the focus when the dialog opened: it gets it back on close. */
  opener: HTMLElement | null
  /** The control last focused inside, for when a dialog above it closes. */
  lastFocused: HTMLElement | null
  onEscape?: () => void
  /** Sees the card's content change, which can take the focused control with it. */
  observer: MutationObserver
}

const openDialogs: OpenDialog[] = []

function topDialog(): OpenDialog | undefined {
  // A card taken out of the document without its close (a torn-down page) is no longer open.
  for (let i = openDialogs.length - 1; i >= 0; i--) {
    if (!openDialogs[i].card.isConnected) openDialogs.splice(i, 1)[0].observer.disconnect()
  }
  return openDialogs.reduce<OpenDialog | undefined>(
    (top, dialog) =>
      !top || top.card.compareDocumentPosition(dialog.card) & Node.DOCUMENT_POSITION_FOLLOWING ? dialog : top,
    undefined,
  )
}

function controlsOf(card: HTMLElement): HTMLElement[] {
  return [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest('[hidden]'))
}

function focusInto(dialog: OpenDialog, preferred: HTMLElement | null = null): void {
  const target = preferred?.isConnected && dialog.card.contains(preferred) ? preferred : controlsOf(dialog.card)[0]
  ;(target ?? dialog.card).focus()
}

// Where the user is once the control that opened a dialog has gone (another view is shown): the
// first control of the page's main content, else the current entry of its navigation, else the
// page's first control.
function focusWhereTheUserIs(): void {
  const main = document.querySelector<HTMLElement>('main')
  const target =
    (main && controlsOf(main)[0]) ??
    document.querySelector<HTMLElement>('nav [aria-current="page"]') ??
    controlsOf(document.body).find((control) => !control.closest('[aria-modal="true"]'))
  target?.focus()
}

// The focused control taken out with a change of the card's content leaves the focus nowhere;
// it stays in the dialog.
function keepFocusIn(dialog: OpenDialog): void {
  if (topDialog() !== dialog) return
  const active = document.activeElement
  if (!active || active === document.body || !active.isConnected) focusInto(dialog, dialog.lastFocused)
}

function onKeyDown(event: KeyboardEvent): void {
  const top = topDialog()
  if (!top) return
  if (event.key === 'Escape' && top.onEscape) {
    event.preventDefault()
    top.onEscape()
    return
  }
  // WebKitGTK gives Shift+Tab (X's ISO_Left_Tab) the key "Unidentified"; its code is still "Tab".
  if (event.key !== 'Tab' && event.code !== 'Tab') return
  const controls = controlsOf(top.card)
  const active = document.activeElement
  const inside = active instanceof HTMLElement && top.card.contains(active)
  const [first, last] = [controls[0], controls.at(-1)]
  if (!first) {
    event.preventDefault()
    top.card.focus()
  } else if (event.shiftKey && (!inside || active === first || active === top.card)) {
    event.preventDefault()
    last!.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

// Focus that lands behind the dialog on top (a script, a screen reader's move) is brought back.
function onFocusIn(event: FocusEvent): void {
  const top = topDialog()
  if (!top || !(event.target instanceof Node)) return
  if (top.card.contains(event.target)) {
    if (event.target instanceof HTMLElement) top.lastFocused = event.target
  } else {
    focusInto(top, top.lastFocused)
  }
}

/** A dialog has opened: its card takes the focus unless another dialog lies above it. */
export function openModal(card: HTMLElement, onEscape?: () => void): () => void {
  const active = document.activeElement
  const dialog: OpenDialog = {
    card,
    opener: active instanceof HTMLElement && active !== document.body ? active : null,
    lastFocused: null,
    onEscape,
    observer: new MutationObserver(() => keepFocusIn(dialog)),
  }
  dialog.observer.observe(card, { childList: true, subtree: true })
  if (openDialogs.length === 0) {
    document.addEventListener('keydown', onKeyDown, true)
    document.addEventListener('focusin', onFocusIn, true)
  }
  const below = topDialog()
  openDialogs.push(dialog)
  if (topDialog() === dialog) focusInto(dialog)
  // Opened beneath another: it gives the focus back where the one above would.
  else if (below) dialog.opener = below.opener
  return () => closeModal(dialog)
}

function closeModal(dialog: OpenDialog): void {
  const index = openDialogs.indexOf(dialog)
  if (index < 0) return
  const wasTop = topDialog() === dialog
  openDialogs.splice(index, 1)
  dialog.observer.disconnect()
  const top = topDialog()
  if (!top) {
    document.removeEventListener('keydown', onKeyDown, true)
    document.removeEventListener('focusin', onFocusIn, true)
  }
  if (!wasTop) return
  if (top) focusInto(top, dialog.opener && top.card.contains(dialog.opener) ? dialog.opener : top.lastFocused)
  else if (dialog.opener?.isConnected) dialog.opener.focus()
  // Opened with the focus nowhere, it is left there again.
  else if (dialog.opener) focusWhereTheUserIs()
}
