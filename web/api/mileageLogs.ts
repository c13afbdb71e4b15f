import { withQuery, withoutEmpty, recordPath, type DateRange } from './body'
import { request } from './client'
import type { Project } from './projects'

export interface MileageLog {
  id: number
  from_location: string
  to_location: string
  distance_km: number
  rate_per_km: number
  purpose?: string | null
  is_round_trip: boolean
  is_billable: boolean
  date: string
  project_id?: number | null
  project?: Project | null
}

export interface MileageBody {
  project_id?: number | null
  date: string
  from_location: string
  to_location: string
  distance_km: number | string
  purpose?: string | null
  is_round_trip: boolean
  is_billable: boolean
  rate_per_km: number | string
}

const PATH = '/mileage-logs'
const OPTIONAL = ['project_id', 'purpose'] as const

export const mileageLogsApi = {
  list: (filter: DateRange) => request<MileageLog[]>('GET', withQuery(PATH, { from: filter.from, to: filter.to })),
  create: (body: MileageBody) => request<unknown>('POST', PATH, withoutEmpty(body, OPTIONAL)),
  update: (id: number, body: MileageBody) => request<unknown>('PATCH', recordPath(PATH, id), withoutEmpty(body, OPTIONAL)),
  delete: (id: number) => request<unknown>('DELETE', recordPath(PATH, id)),
}
