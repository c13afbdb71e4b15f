import { RESOURCES, booleanColumns } from './resources.js';
import { validateBody } from './validate.js';
import { nowStamp } from './db.js';

export class HttpError extends Error {
  constructor(statusCode, message) {
    super(message);
    this.statusCode = statusCode;
  }
}

export const notFound = () => new HttpError(404, 'Not found.');

export function recordId(params) {
  const id = /^[1-9]\d{0,15}$/.test(params.id) ? Number(params.id) : NaN;
  if (!Number.isSafeInteger(id)) throw notFound();
  return id;
}

export function serializeProject(row) {
  return {
    id: row.id,
    name: row.name,
    status: row.status,
    customer_id: row.customer_id,
    customer: row.customer_id === null ? null : { id: row.customer_id, name: row.customer_name },
  };
}

export function listProjects(db, userId) {
  return db
    .prepare(
      `SELECT p.id, p.name, p.status, p.customer_id, c.name AS customer_name
       FROM projects p LEFT JOIN customers c ON c.id = p.customer_id
       WHERE p.user_id = ? ORDER BY p.name COLLATE NOCASE, p.id`,
    )
    .all(userId)
    .map(serializeProject);
}

export function requestContext(db, user) {
  const owned = db.prepare('SELECT 1 FROM projects WHERE id = ? AND user_id = ?');
  return { user, projectExists: (id) => owned.get(id, user.id) !== undefined };
}

export function makeSerializer(db, userId, resource) {
  const projects = new Map(listProjects(db, userId).map((p) => [p.id, p]));
  const booleans = booleanColumns(resource);
  return (row) => {
    const record = { ...row };
    for (const b of booleans) record[b] = row[b] === 1;
    record.project = row.project_id === null ? null : (projects.get(row.project_id) ?? null);
    return record;
  };
}

function toColumn(value) {
  return typeof value === 'boolean' ? Number(value) : value;
}

const LIST_FILTERS = {
  range: { from: { type: 'date' }, to: { type: 'date' } },
  completed: { completed: { type: 'flag' } },
};

function listQuery(resource, query, ctx) {
  const filter = validateBody(LIST_FILTERS[resource.filter], query, { partial: true, ctx });
  const conditions = [['user_id = ?', ctx.user.id]];
  if (filter.from) conditions.push(['date >= ?', filter.from]);
  if (filter.to) conditions.push(['date <= ?', filter.to]);
  if (typeof filter.completed === 'boolean') conditions.push(['is_completed = ?', Number(filter.completed)]);
  const where = conditions.map(([c]) => c);
  const args = conditions.map(([, a]) => a);
  return { sql: `SELECT * FROM ${resource.table} WHERE ${where.join(' AND ')} ORDER BY ${resource.order}`, args };
}

export function findOwned(db, table, id, userId) {
  const row = db.prepare(`SELECT * FROM ${table} WHERE id = ? AND user_id = ?`).get(id, userId);
  if (!row) throw notFound();
  return row;
}

function registerResource(app, db, resource, hooks) {
  const { table, fields } = resource;
  const base = `/${resource.path}`;
  const answer = (req, row) => makeSerializer(db, req.user.id, resource)(row);

  app.get(base, async (req) => {
    const { sql, args } = listQuery(resource, req.query, requestContext(db, req.user));
    const serialize = makeSerializer(db, req.user.id, resource);
    return db.prepare(sql).all(...args).map(serialize);
  });

  app.post(base, async (req, reply) => {
    const values = validateBody(fields, req.body, { partial: false, ctx: requestContext(db, req.user) });
    const stamp = nowStamp();
    const columns = ['user_id', ...Object.keys(values), 'created_at', 'updated_at'];
    const args = [req.user.id, ...Object.values(values).map(toColumn), stamp, stamp];
    const info = db
      .prepare(`INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`)
      .run(...args);
    reply.code(201);
    return answer(req, findOwned(db, table, Number(info.lastInsertRowid), req.user.id));
  });

  app.patch(`${base}/:id`, async (req) => {
    const id = recordId(req.params);
    findOwned(db, table, id, req.user.id);
    const values = validateBody(fields, req.body, { partial: true, ctx: requestContext(db, req.user) });
    const columns = Object.keys(values);
    if (columns.length > 0) {
      db.prepare(`UPDATE ${table} SET ${columns.map((c) => `${c} = ?`).join(', ')}, updated_at = ? WHERE id = ? AND user_id = ?`).run(
        ...Object.values(values).map(toColumn),
        nowStamp(),
        id,
        req.user.id,
      );
    }
    return answer(req, findOwned(db, table, id, req.user.id));
  });

  app.delete(`${base}/:id`, async (req, reply) => {
    const id = recordId(req.params);
    const row = findOwned(db, table, id, req.user.id);
    db.prepare(`DELETE FROM ${table} WHERE id = ? AND user_id = ?`).run(id, req.user.id);
    await hooks.afterDelete?.(resource, row);
    reply.code(204).send();
  });
}

export function recordRoutes(app, { db, afterDelete }) {
  for (const resource of RESOURCES) registerResource(app, db, resource, { afterDelete });

  const tasks = RESOURCES.find((r) => r.table === 'tasks');
  app.patch('/tasks/:id/toggle', async (req) => {
    const id = recordId(req.params);
    findOwned(db, 'tasks', id, req.user.id);
    db.prepare('UPDATE tasks SET is_completed = 1 - is_completed, updated_at = ? WHERE id = ? AND user_id = ?').run(
      nowStamp(),
      id,
      req.user.id,
    );
    return makeSerializer(db, req.user.id, tasks)(findOwned(db, 'tasks', id, req.user.id));
  });

  app.get('/projects', async (req) => listProjects(db, req.user.id));
}
