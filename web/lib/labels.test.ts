import { describe, expect, it } from 'vitest'
import { formatDuration } from './formatDuration'
import { projectOptionLabel, type LabelledProject } from './projectOptionLabel'

describe('formatDuration', () => {
  it.each([
    [0, '0t 0m'],
    [59, '0t 59m'],
    [60, '1t 0m'],
    [90, '1t 30m'],
    [1505, '25t 5m'],
  ])('%i minutes read %s', (minutes, expected) => {
    expect(formatDuration(minutes)).toBe(expected)
  })
})

describe('projectOptionLabel', () => {
  it.each<[string, LabelledProject, string]>([
    ['with a customer', { name: 'Webb', customer: { name: 'Acme AB' } }, 'Webb (Acme AB)'],
    ['without a customer', { name: 'Webb' }, 'Webb'],
    ['with a null customer', { name: 'Webb', customer: null }, 'Webb'],
    ['with a customer without a name', { name: 'Webb', customer: { name: '' } }, 'Webb'],
  ])('%s', (_name, project, expected) => {
    expect(projectOptionLabel(project)).toBe(expected)
  })
})
