import { withQuery, withoutEmpty, recordPath } from './body'
import { request } from './client'
import type { Project } from './projects'

export interface Task {
  id: number
  title: string
  project_id: number | null
  project?: Project | null
  due_date?: string | null
  is_completed: boolean
}

export interface TaskCreate {
  title: string
  project_id: number | null
  due_date?: string | null
}

/** `project_id` is sent also when null: that is how a task loses its project. */
export type TaskUpdate = TaskCreate

const PATH = '/tasks'

export const tasksApi = {
  list: (filter: { completed?: boolean }) => request<Task[]>('GET', withQuery(PATH, { completed: filter.completed })),
  create: (body: TaskCreate) => request<unknown>('POST', PATH, withoutEmpty(body, ['due_date'])),
  update: (id: number, body: TaskUpdate) => request<unknown>('PATCH', recordPath(PATH, id), withoutEmpty(body, ['due_date'])),
  delete: (id: number) => request<unknown>('DELETE', recordPath(PATH, id)),
  toggle: (id: number) => request<unknown>('PATCH', `${recordPath(PATH, id)}/toggle`),
}
