// The four record collections: their tables are made from these descriptions
// too (db.js). Column names come only from here, never from a request, so the
// generated SQL stays fixed text. `fields` are what a body may set; `managed`
// columns are set by the collection's own routes.

export const EXPENSE_CATEGORIES = ['travel', 'food', 'equipment', 'software', 'office', 'other'];

export const RESOURCES = [
  {
    path: 'time-logs',
    table: 'time_logs',
    filter: 'range',
    order: 'date DESC, id DESC',
    fields: {
      project_id: { type: 'project', required: true },
      date: { type: 'date', required: true },
      minutes: { type: 'integer', required: true, min: 1 },
      description: { type: 'text' },
      is_billable: { type: 'boolean', default: true },
      start_time: { type: 'time' },
      end_time: { type: 'time' },
    },
  },
  {
    path: 'tasks',
    table: 'tasks',
    filter: 'completed',
    order: 'id ASC',
    fields: {
      title: { type: 'text', required: true },
      project_id: { type: 'project' },
      due_date: { type: 'date' },
    },
    managed: {
      is_completed: { type: 'boolean', default: false },
    },
  },
  {
    path: 'expenses',
    table: 'expenses',
    filter: 'range',
    order: 'date DESC, id DESC',
    fields: {
      project_id: { type: 'project' },
      date: { type: 'date', required: true },
      description: { type: 'text', required: true },
      // A refund or a correction is a negative amount; only nothing at all is refused.
      amount: { type: 'number', required: true, nonZero: true },
      vat_amount: { type: 'number', min: 0 },
      category: { type: 'enum', values: EXPENSE_CATEGORIES },
      is_billable: { type: 'boolean', default: true },
    },
    managed: {
      receipt_path: { type: 'text' },
    },
  },
  {
    path: 'mileage-logs',
    table: 'mileage_logs',
    filter: 'range',
    order: 'date DESC, id DESC',
    fields: {
      project_id: { type: 'project' },
      date: { type: 'date', required: true },
      from_location: { type: 'text', required: true },
      to_location: { type: 'text', required: true },
      distance_km: { type: 'number', required: true, gt: 0 },
      rate_per_km: { type: 'number', min: 0, default: (ctx) => ctx.user.default_mileage_rate },
      purpose: { type: 'text' },
      is_round_trip: { type: 'boolean', default: false },
      is_billable: { type: 'boolean', default: true },
    },
  },
];

// Every column a record keeps beyond its id, owner and time stamps, in table order.
export function recordColumns(resource) {
  return { ...resource.fields, ...resource.managed };
}

// The columns that hold a boolean as 0 or 1.
export function booleanColumns(resource) {
  return Object.entries(recordColumns(resource))
    .filter(([, rule]) => rule.type === 'boolean')
    .map(([name]) => name);
}
