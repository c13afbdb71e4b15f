import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createProject, createUser } from '../src/app.js';
import { call, demoProjects, login, start } from '../testlib/helpers.js';

let service;
let token;
let project; // the demo's project with a customer
let bare; // the demo's project without one
let otherToken;
let otherProject;

before(async () => {
  service = await start();
  token = await login(service);
  const projects = demoProjects(service);
  project = projects.find((p) => p.name === 'Webbplats').id;
  bare = projects.find((p) => p.name === 'Intern administration').id;
  const otherId = await createUser(service.db, { name: 'Other', email: 'other@example.test', password: 'other-pass' });
  otherProject = createProject(service.db, otherId, { name: 'Theirs', customer: 'Them AB' });
  otherToken = await login(service, { email: 'other@example.test', password: 'other-pass' });
});
after(() => service.close());

const api = (method, path, body, as = token) => call(service, method, path, { token: as, body });

// A valid create body per collection, and a patch of one member.
const resources = {
  'time-logs': {
    create: () => ({ project_id: project, date: '2025-05-02', minutes: 95, end_time: '11:05', is_billable: false, description: 'Design', start_time: '09:30' }),
    patch: { minutes: 30 },
  },
  tasks: {
    create: () => ({ title: 'Write report', project_id: project, due_date: '2025-06-01' }),
    patch: { title: 'Write the report' },
  },
  expenses: {
    create: () => ({ project_id: project, date: '2025-05-02', description: 'Train', amount: 495.5, vat_amount: 29.7, category: 'travel', is_billable: true }),
    patch: { amount: 12 },
  },
  'mileage-logs': {
    create: () => ({ project_id: project, date: '2025-05-02', from_location: 'A', to_location: 'B', distance_km: 42.5, purpose: 'Meeting', is_round_trip: true, is_billable: false, rate_per_km: 3 }),
    patch: { distance_km: 10 },
  },
};

describe('records: create, patch, delete', () => {
  for (const [path, sample] of Object.entries(resources)) {
    it(`${path}: create answers 201 with the record and its project`, async () => {
      const body = sample.create();
      const res = await api('POST', `/${path}`, body);
      assert.equal(res.status, 201);
      assert.ok(Number.isInteger(res.body.id));
      for (const [k, v] of Object.entries(body)) assert.deepEqual(res.body[k], v, k);
      assert.deepEqual(res.body.project, { id: project, name: 'Webbplats', status: 'active', customer_id: res.body.project.customer_id, customer: { id: res.body.project.customer_id, name: 'Acme AB' } });
    });

    it(`${path}: patch changes only the members sent`, async () => {
      const created = (await api('POST', `/${path}`, sample.create())).body;
      const res = await api('PATCH', `/${path}/${created.id}`, sample.patch);
      assert.equal(res.status, 200);
      const expected = { ...created, ...sample.patch, updated_at: res.body.updated_at };
      assert.deepEqual(res.body, expected);
      const listed = (await api('GET', `/${path}`)).body.find((r) => r.id === created.id);
      assert.deepEqual(listed, expected);
    });

    it(`${path}: delete answers 204, after which the record is 404`, async () => {
      const created = (await api('POST', `/${path}`, sample.create())).body;
      const res = await api('DELETE', `/${path}/${created.id}`);
      assert.equal(res.status, 204);
      assert.equal(res.body, undefined);
      assert.ok(!(await api('GET', `/${path}`)).body.some((r) => r.id === created.id));
      assert.equal((await api('PATCH', `/${path}/${created.id}`, sample.patch)).status, 404);
      assert.equal((await api('DELETE', `/${path}/${created.id}`)).status, 404);
    });

    it(`${path}: another user's record is 404 and stays as it was`, async () => {
      const created = (await api('POST', `/${path}`, sample.create())).body;
      for (const [method, id, body] of [['PATCH', created.id, sample.patch], ['DELETE', created.id], ['PATCH', 'abc', sample.patch]]) {
        const res = await api(method, `/${path}/${id}`, body, otherToken);
        assert.equal(res.status, 404, `${method} ${id}`);
        assert.equal(typeof res.body.message, 'string');
      }
      assert.ok(!(await api('GET', `/${path}`, undefined, otherToken)).body.some((r) => r.id === created.id));
      const mine = (await api('GET', `/${path}`)).body.find((r) => r.id === created.id);
      assert.deepEqual(mine, created);
    });
  }

  it('fills defaults the page leaves out', async () => {
    const trip = await api('POST', '/mileage-logs', { date: '2025-05-02', from_location: 'A', to_location: 'B', distance_km: 5, rate_per_km: null });
    assert.equal(trip.status, 201);
    assert.deepEqual(
      [trip.body.rate_per_km, trip.body.is_round_trip, trip.body.is_billable, trip.body.project_id, trip.body.project],
      [25, false, true, null, null],
    );
    const log = await api('POST', '/time-logs', { project_id: bare, date: '2025-05-02', minutes: 1 });
    assert.deepEqual([log.body.is_billable, log.body.description, log.body.project.customer], [true, null, null]);
    const task = await api('POST', '/tasks', { title: 'Loose end' });
    assert.deepEqual([task.body.is_completed, task.body.project_id, task.body.due_date], [false, null, null]);
  });

  it('reads an amount sent back as numeric text', async () => {
    const res = await api('POST', '/expenses', { date: '2025-05-02', description: 'Cable', amount: '123.50', is_billable: true });
    assert.equal(res.status, 201);
    assert.equal(res.body.amount, 123.5);
  });

  it('moves a task off its project when project_id is sent as null', async () => {
    const task = (await api('POST', '/tasks', resources.tasks.create())).body;
    const res = await api('PATCH', `/tasks/${task.id}`, { title: task.title, project_id: null });
    assert.deepEqual([res.body.project_id, res.body.project, res.body.due_date], [null, null, task.due_date]);
  });

  it('toggle flips is_completed each time', async () => {
    const task = (await api('POST', '/tasks', resources.tasks.create())).body;
    const once = await call(service, 'PATCH', `/tasks/${task.id}/toggle`, { token });
    assert.equal(once.status, 200);
    assert.equal(once.body.is_completed, true);
    assert.equal(once.body.project.name, 'Webbplats');
    const twice = await call(service, 'PATCH', `/tasks/${task.id}/toggle`, { token, headers: { 'Content-Type': 'application/json' } });
    assert.equal(twice.body.is_completed, false);
    assert.equal((await call(service, 'PATCH', '/tasks/999999/toggle', { token })).status, 404);
    assert.equal((await call(service, 'PATCH', `/tasks/${task.id}/toggle`, { token: otherToken })).status, 404);
  });
});

describe('records: the bodies the record views send are taken', () => {
  // [path, create body, patch body or null, members the stored record then shows]
  const cases = [
    ['time-logs', () => ({ project_id: project, date: '2025-05-03', minutes: 195, is_billable: true }), { minutes: 60 }, { minutes: 60, description: null }],
    ['tasks', () => ({ title: 'No date', project_id: project }), { title: 'Moved', project_id: null }, { title: 'Moved', project_id: null, due_date: null }],
    ['expenses', () => ({ date: '2025-05-03', description: 'Refund', amount: -120.5, is_billable: false }), null, { amount: -120.5, project_id: null, category: null }],
    ['expenses', () => ({ date: '2025-05-03', description: 'Cable', amount: 99, is_billable: true }), { description: 'Cable', amount: '1234.50', is_billable: true, date: '2025-05-04' }, { amount: 1234.5, date: '2025-05-04' }],
    ['mileage-logs', () => ({ date: '2025-05-03', from_location: 'Stockholm', to_location: 'Uppsala', distance_km: 70, is_round_trip: false, is_billable: true, rate_per_km: '' }), null, { rate_per_km: 25, purpose: null }],
  ];
  for (const [path, create, patch, expected] of cases) {
    it(`${path}: ${JSON.stringify(create())}${patch ? ` then ${JSON.stringify(patch)}` : ''}`, async () => {
      const created = await api('POST', `/${path}`, create());
      assert.equal(created.status, 201, JSON.stringify(created.body));
      if (patch) assert.equal((await api('PATCH', `/${path}/${created.body.id}`, patch)).status, 200);
      const stored = (await api('GET', `/${path}`)).body.find((r) => r.id === created.body.id);
      for (const [member, value] of Object.entries(expected)) assert.deepEqual([member, stored[member]], [member, value]);
    });
  }
});

describe('records: validation answers 422 with message and errors', () => {
  const cases = [
    ['time-logs', { minutes: undefined }, ['minutes']],
    ['time-logs', { minutes: 0 }, ['minutes']],
    ['time-logs', { minutes: -5 }, ['minutes']],
    ['time-logs', { minutes: 1.5 }, ['minutes']],
    ['time-logs', { project_id: undefined }, ['project_id']],
    ['time-logs', { project_id: 999999 }, ['project_id']],
    ['time-logs', { project_id: () => otherProject }, ['project_id']],
    ['time-logs', { date: '2025-02-30' }, ['date']],
    ['time-logs', { date: '02/05/2025' }, ['date']],
    ['time-logs', { end_time: '25:00' }, ['end_time']],
    ['time-logs', { minutes: 0, date: undefined, project_id: undefined }, ['project_id', 'date', 'minutes']],
    ['tasks', { title: '' }, ['title']],
    ['tasks', { title: '   ' }, ['title']],
    ['tasks', { title: undefined }, ['title']],
    ['tasks', { due_date: 'soon' }, ['due_date']],
    ['expenses', { description: '' }, ['description']],
    ['expenses', { amount: 0 }, ['amount']],
    ['expenses', { amount: undefined }, ['amount']],
    ['expenses', { amount: 'ten' }, ['amount']],
    ['expenses', { category: 'bribes' }, ['category']],
    ['mileage-logs', { from_location: '' }, ['from_location']],
    ['mileage-logs', { to_location: undefined }, ['to_location']],
    ['mileage-logs', { distance_km: 0 }, ['distance_km']],
  ];
  for (const [path, change, fields] of cases) {
    it(`POST /${path} with ${JSON.stringify(change)} names ${fields.join(', ')}`, async () => {
      const body = resources[path].create();
      for (const [k, v] of Object.entries(change)) {
        if (v === undefined) delete body[k];
        else body[k] = typeof v === 'function' ? v() : v;
      }
      const before = (await api('GET', `/${path}`)).body.length;
      const res = await api('POST', `/${path}`, body);
      assert.equal(res.status, 422);
      assert.deepEqual(Object.keys(res.body.errors), fields);
      assert.equal(res.body.message.startsWith(res.body.errors[fields[0]][0]), true);
      for (const f of fields) assert.ok(res.body.errors[f].every((t) => typeof t === 'string' && t.length > 0));
      assert.equal((await api('GET', `/${path}`)).body.length, before);
    });
  }

  const patches = [
    ['time-logs', { minutes: 0 }, 'minutes'],
    ['time-logs', { minutes: '' }, 'minutes'],
    ['tasks', { title: '' }, 'title'],
    ['expenses', { amount: '' }, 'amount'],
    ['mileage-logs', { distance_km: 0 }, 'distance_km'],
    ['mileage-logs', { is_billable: null }, 'is_billable'],
    ['mileage-logs', { rate_per_km: '' }, 'rate_per_km'],
    ['expenses', { amount: 0 }, 'amount'],
    ['expenses', { is_billable: null }, 'is_billable'],
  ];
  for (const [path, patch, field] of patches) {
    it(`PATCH /${path} with ${JSON.stringify(patch)} is refused and changes nothing`, async () => {
      const created = (await api('POST', `/${path}`, resources[path].create())).body;
      const res = await api('PATCH', `/${path}/${created.id}`, { ...patch, ...resources[path].patch, [field]: patch[field] });
      assert.equal(res.status, 422);
      assert.deepEqual(Object.keys(res.body.errors), [field]);
      assert.deepEqual((await api('GET', `/${path}`)).body.find((r) => r.id === created.id), created);
    });
  }
});

describe('records: list queries', () => {
  const dated = ['2024-03-01', '2024-03-02', '2024-03-03', '2024-03-04'];
  for (const path of ['time-logs', 'expenses', 'mileage-logs']) {
    it(`${path}: from and to are inclusive on date, newest first`, async () => {
      const ids = {};
      for (const date of dated) ids[date] = (await api('POST', `/${path}`, { ...resources[path].create(), date })).body.id;
      const window = await api('GET', `/${path}?from=2024-03-02&to=2024-03-03`);
      assert.equal(window.status, 200);
      assert.deepEqual(window.body.map((r) => r.id), [ids['2024-03-03'], ids['2024-03-02']]);
      const day = await api('GET', `/${path}?from=2024-03-04&to=2024-03-04`);
      assert.deepEqual(day.body.map((r) => r.id), [ids['2024-03-04']]);
      const open = await api('GET', `/${path}?from=2024-03-03`);
      assert.ok(open.body.every((r) => r.date >= '2024-03-03'));
      assert.deepEqual(open.body, (await api('GET', `/${path}?from=2024-03-03`)).body);
      const bad = await api('GET', `/${path}?from=2024-03-32&to=2024-03-04`);
      assert.equal(bad.status, 422);
      assert.deepEqual(Object.keys(bad.body.errors), ['from']);
    });
  }

  it('tasks: completed=false gives open tasks, true completed ones, none all', async () => {
    const open = (await api('POST', '/tasks', { title: 'open one' })).body;
    const done = (await api('POST', '/tasks', { title: 'done one' })).body;
    await api('PATCH', `/tasks/${done.id}/toggle`);
    const byFlag = async (q) => (await api('GET', `/tasks${q}`)).body;
    const falseList = await byFlag('?completed=false');
    const trueList = await byFlag('?completed=true');
    assert.ok(falseList.every((t) => t.is_completed === false) && falseList.some((t) => t.id === open.id));
    assert.ok(trueList.every((t) => t.is_completed === true) && trueList.some((t) => t.id === done.id));
    assert.equal((await byFlag('')).length, falseList.length + trueList.length);
    assert.equal((await api('GET', '/tasks?completed=maybe')).status, 422);
  });

  it('projects: a bare array in a stable order, customer null when there is none', async () => {
    const res = await api('GET', '/projects');
    assert.equal(res.status, 200);
    assert.deepEqual(res.body.map((p) => p.name), ['Intern administration', 'Mobilapp', 'Webbplats']);
    assert.equal(res.body[0].customer, null);
    assert.deepEqual(res.body[2].customer, { id: res.body[2].customer_id, name: 'Acme AB' });
    assert.deepEqual((await api('GET', '/projects', undefined, otherToken)).body.map((p) => p.name), ['Theirs']);
  });
});
