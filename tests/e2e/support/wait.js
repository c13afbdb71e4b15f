// Polls a condition until it gives a truthy value, which is returned; fails after the timeout with
// the message and the last value or error seen. For conditions outside the page (D-Bus, X, files,
// processes); browser.waitUntil does the same inside it. A condition that throws `Abort` ends the
// wait at once: it knows the value will never come.
export class Abort extends Error {}

export async function until(condition, { timeout = 10000, interval = 50, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
      last = value;
    } catch (err) {
      if (err instanceof Abort) throw err;
      last = err;
    }
    if (Date.now() >= end) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${message} (last: ${seen})`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
