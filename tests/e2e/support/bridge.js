// The page's road to the shell, used from the tests: window.__TIDVARA_BRIDGE__ in the program's
// page, called through WebDriver.

// Calls a command in the page. Answers {ok: value} or {err: rejection value}.
export async function invoke(cmd, args = {}) {
  return browser.executeAsync(
    (cmd, args, done) => {
      const bridge = window.__TIDVARA_BRIDGE__;
      if (!bridge) return done({ err: 'no bridge in the page' });
      const plain = (value) => (value instanceof Error ? `${value.name}: ${value.message}` : value ?? null);
      bridge.invoke(cmd, args).then(
        (value) => done({ ok: plain(value) }),
        (error) => done({ err: plain(error) }),
      );
    },
    cmd,
    args,
  );
}

// Starts a command without waiting for its answer (a dialog, say); read it with `answer(handle)`.
export async function startInvoke(cmd, args = {}) {
  return browser.execute(
    (cmd, args) => {
      const calls = (window.__e2eCalls ??= []);
      const handle = calls.length;
      calls.push(null);
      const plain = (value) => (value instanceof Error ? `${value.name}: ${value.message}` : value ?? null);
      window.__TIDVARA_BRIDGE__.invoke(cmd, args).then(
        (value) => (calls[handle] = { ok: plain(value) }),
        (error) => (calls[handle] = { err: plain(error) }),
      );
      return handle;
    },
    cmd,
    args,
  );
}

export async function answer(handle, { timeout = 10000 } = {}) {
  let result = null;
  await browser.waitUntil(
    async () => (result = await browser.execute((handle) => window.__e2eCalls[handle], handle)),
    { timeout, timeoutMsg: `no answer to call ${handle} within ${timeout} ms` },
  );
  return result;
}

// Registers a page listener that records every event of that name; answers {ok: eventId}|{err}.
export async function listen(event) {
  return browser.executeAsync((event, done) => {
    const seen = (window.__e2eEvents ??= {});
    seen[event] ??= [];
    window.__TIDVARA_BRIDGE__.listen(event, (e) => seen[event].push(e)).then(
      (id) => done({ ok: id }),
      (error) => done({ err: error ?? null }),
    );
  }, event);
}

// The events of that name that the page's listener received so far: [{event, id, payload}].
export async function events(event) {
  return browser.execute((event) => window.__e2eEvents?.[event] ?? [], event);
}

export async function clearEvents() {
  await browser.execute(() => {
    for (const list of Object.values(window.__e2eEvents ?? {})) list.length = 0;
  });
}

// Waits until `count` events of that name arrived; answers them.
export async function waitForEvents(event, { count = 1, timeout = 10000 } = {}) {
  let list = [];
  await browser.waitUntil(async () => (list = await events(event)).length >= count, {
    timeout,
    timeoutMsg: `expected ${count} "${event}" event(s) in the page within ${timeout} ms`,
  });
  return list;
}

// An HTTP request through the shell's client: fetch, fetch_send, fetch_read_body. Answers
// {status, statusText, url, headers: {lower-case name: value}, body: text} or throws with the
// rejection's text.
export async function shellFetch(url, { method = 'GET', headers = {}, body = null } = {}) {
  // Bytes cross the bridge as Base64 texts, both ways.
  const data = body === null ? null : Buffer.from(body, 'utf8').toString('base64');
  const step = async (cmd, args) => {
    const result = await invoke(cmd, args);
    if ('err' in result) throw new Error(`${cmd}: ${typeof result.err === 'string' ? result.err : JSON.stringify(result.err)}`);
    return result.ok;
  };
  const rid = await step('plugin:http|fetch', {
    clientConfig: { method, url, headers: Object.entries(headers), data },
  });
  const response = await step('plugin:http|fetch_send', { rid });
  const bytes = await step('plugin:http|fetch_read_body', { rid: response.rid });
  const headerMap = {};
  for (const [name, value] of response.headers) {
    const key = name.toLowerCase();
    headerMap[key] = key in headerMap ? `${headerMap[key]}, ${value}` : value;
  }
  return {
    status: response.status,
    statusText: response.statusText,
    url: response.url,
    headers: headerMap,
    body: Buffer.from(bytes, 'base64').toString('utf8'),
  };
}

// Waits until the page of the program has loaded from its own files.
export async function waitForPage({ timeout = 20000 } = {}) {
  await browser.waitUntil(
    async () =>
      browser.execute(
        () => document.readyState === 'complete' && typeof window.__TIDVARA_BRIDGE__?.invoke === 'function',
      ),
    { timeout, timeoutMsg: `the page did not load within ${timeout} ms` },
  );
}
