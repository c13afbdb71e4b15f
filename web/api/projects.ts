import { request } from './client'

export interface Customer {
  name: string
  [member: string]: unknown
}

/** One project as the service sends it; members the page does not read stay as received. */
export interface Project {
  id: number
  name: string
  customer?: Customer | null
  [member: string]: unknown
}

export const projectsApi = {
  list: () => request<Project[]>('GET', '/projects'),
}
