import { withQuery, withoutEmpty, recordPath, type DateRange } from './body'
import { request } from './client'
import type { Project } from './projects'

export interface TimeLogEntry {
  id: number
  project_id?: number
  project?: Project | null
  date: string
  minutes: number
  description?: string | null
  is_billable?: boolean
  start_time?: string | null
  end_time?: string | null
}

/** The timer's entry, or one added in the time log (which has no clock times). */
export interface TimeLogCreate {
  project_id: number
  date: string
  minutes: number
  end_time?: string
  is_billable: boolean
  description?: string
  start_time?: string | null
}

export interface TimeLogUpdate {
  // An emptied number field sends its empty text, for the service to judge.
  minutes: number | string
  description?: string
}

const PATH = '/time-logs'

export const timeLogsApi = {
  list: (filter: DateRange) => request<TimeLogEntry[]>('GET', withQuery(PATH, { from: filter.from, to: filter.to })),
  create: (body: TimeLogCreate) =>
    request<TimeLogEntry>('POST', PATH, withoutEmpty(body, ['description', 'start_time'])),
  update: (id: number, body: TimeLogUpdate) =>
    request<unknown>('PATCH', recordPath(PATH, id), withoutEmpty(body, ['description'])),
  delete: (id: number) => request<unknown>('DELETE', recordPath(PATH, id)),
}
