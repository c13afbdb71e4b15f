// The four record collections. Column names come only from these tables,
// never from a request, so the generated SQL stays fixed text.

export const EXPENSE_CATEGORIES = ['travel', 'food', 'equipment', 'software', 'office', 'other'];

export const RESOURCES = [
  {
    path: 'time-logs',
    table: 'time_logs',
    filter: 'range',
    order: 'date DESC, id DESC',
    booleans: ['is_billable'],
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
    booleans: ['is_completed'],
    fields: {
      title: { type: 'text', required: true },
      project_id: { type: 'project' },
      due_date: { type: 'date' },
    },
  },
  {
    path: 'expenses',
    table: 'expenses',
    filter: 'range',
    order: 'date DESC, id DESC',
    booleans: ['is_billable'],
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
  },
  {
    path: 'mileage-logs',
    table: 'mileage_logs',
    filter: 'range',
    order: 'date DESC, id DESC',
    booleans: ['is_round_trip', 'is_billable'],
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
