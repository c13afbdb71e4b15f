import { defineStore } from 'pinia'
import { ref } from 'vue'
import { projectsApi, type Project } from '../api/projects'

export const useProjectsStore = defineStore('projects', () => {
  const items = ref<Project[]>([])
  const loading = ref(false)

  // Never throws: a failed load keeps the list it had and is only logged.
  async function fetchProjects(): Promise<void> {
    loading.value = true
    console.log('Fetching projects...')
    try {
      const answer = await projectsApi.list()
      // Anything but a list would break every project choice and the tray menu.
      if (!Array.isArray(answer)) throw new TypeError('the project list is not an array')
      items.value = answer
      console.log('Projects loaded:', items.value.length)
    } catch (error) {
      console.error('Failed to fetch projects:', error)
    } finally {
      loading.value = false
    }
  }

  return { items, loading, fetchProjects }
})
