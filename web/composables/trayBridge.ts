import { watch, type Ref } from 'vue'
import { storeToRefs } from 'pinia'
import { currentWindow, invoke, type ShellEvent } from '../shell'
import { useAuthStore } from '../stores/auth'
import { useProjectsStore } from '../stores/projects'
import { useTimerStore } from '../stores/timer'
import { useTimerSaveStore } from '../stores/timerSave'
import { trayTexts } from './timerText'

// The frame's state that the bridge reads and writes.
export interface TrayBridgeFrame {
  selectedProjectId: Ref<number | null>
  activeTab: Ref<string>
  timerComponent: Ref<{ stopTimer(): Promise<unknown> } | null>
}

// Long enough for the window manager to have raised and focused the window.
const FOCUS_SETTLE_MS = 50

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

function isFormField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement
  )
}

/**
 * Mirrors the timer and the chosen project into the tray, and carries out what the tray, the
 * global shortcuts and the window's keys ask for. Call it while the frame is set up: the
 * watches it makes live as long as the frame.
 */
export function useTrayBridge(frame: TrayBridgeFrame) {
  const timer = useTimerStore()
  const projects = useProjectsStore()
  const auth = useAuthStore()
  const timerSave = useTimerSaveStore()
  const { elapsedSeconds, isRunning, isPaused } = storeToRefs(timer)
  const { items } = storeToRefs(projects)
  const { isLoggedIn } = storeToRefs(auth)
  const { selectedProjectId, activeTab, timerComponent } = frame

  // The counted minute last sent; -1 makes the next change of the count send again.
  let lastTrayMinute = -1

  async function syncTrayMenu(): Promise<void> {
    if (!isLoggedIn.value) return
    try {
      await invoke('update_tray_menu', {
        projects: items.value.map(({ id, name }) => ({ id, name })),
        selectedProjectId: selectedProjectId.value ?? null,
        timerRunning: isRunning.value,
        timerPaused: isPaused.value,
      })
    } catch (error) {
      console.warn('Could not update tray menu:', error)
    }
  }

  async function syncTrayStatus(): Promise<void> {
    // The count is brought up to the clock first; the minute it reaches is the one sent now, so
    // the count's own watch does not send it a second time.
    const shown = elapsedSeconds.value
    timer.catchUp()
    if (elapsedSeconds.value !== shown) lastTrayMinute = Math.floor(elapsedSeconds.value / 60)
    const projectName = items.value.find((p) => p.id === selectedProjectId.value)?.name ?? ''
    const { tooltip, title } = trayTexts({
      elapsedSeconds: elapsedSeconds.value,
      isRunning: isRunning.value,
      isPaused: isPaused.value,
      projectName,
    })
    try {
      await invoke('update_tray_tooltip', { tooltip })
      await invoke('update_tray_title', { title })
    } catch (error) {
      console.warn('Could not update tray status:', error)
    }
  }

  async function stopTimerFromShell(): Promise<void> {
    // A stop that comes while a save runs is the same stop again.
    if ((!isRunning.value && !isPaused.value) || timerSave.saving) return
    activeTab.value = 'timer'
    try {
      const window = currentWindow()
      await window.show()
      await window.setFocus()
    } catch (error) {
      console.warn('Could not bring the window forward:', error)
      return
    }
    await sleep(FOCUS_SETTLE_MS)
    if (timerComponent.value) await timerComponent.value.stopTimer()
    void syncTrayMenu()
  }

  function startFromShell(): void {
    if (selectedProjectId.value !== null && !isRunning.value) {
      timer.start()
      void syncTrayMenu()
    }
  }

  function pauseFromShell(): void {
    if (isRunning.value) {
      timer.pause()
      void syncTrayMenu()
    }
  }

  function handleShortcutKey(event: KeyboardEvent): void {
    if (!isLoggedIn.value || isFormField(event.target)) return
    if (!(event.metaKey || event.ctrlKey) || !event.altKey) return
    switch (event.code) {
      case 'KeyS':
        event.preventDefault()
        if ((selectedProjectId.value !== null && !isRunning.value) || isPaused.value) {
          timer.start()
          void syncTrayMenu()
        }
        break
      case 'KeyP':
        event.preventDefault()
        pauseFromShell()
        break
      case 'KeyX':
        event.preventDefault()
        void stopTimerFromShell()
        break
    }
  }

  // What a sign-in loads, shared by the frame's start-up and the watch of isLoggedIn, so that a
  // session restored at start fetches the projects and sends the menu once.
  let signedInLoad: Promise<void> | null = null
  function loadProjectsAndMenu(): Promise<void> {
    signedInLoad ??= (async () => {
      await projects.fetchProjects()
      await syncTrayMenu()
    })()
    return signedInLoad
  }

  const trayHandlers = {
    onTrayTimerStart: startFromShell,
    onTrayTimerPause: pauseFromShell,
    onTrayTimerStop: () => void stopTimerFromShell(),
    onTrayTimerToggle() {
      if (isRunning.value) timer.pause()
      else if (isPaused.value) timer.start()
      void syncTrayMenu()
    },
    onTrayProjectSelect(event: ShellEvent<unknown>) {
      // The shell sends a JSON integer; anything else cannot name a project.
      if (typeof event.payload !== 'number' || !Number.isInteger(event.payload)) {
        console.warn('Could not select project:', event.payload)
        return
      }
      selectedProjectId.value = event.payload
      activeTab.value = 'timer'
    },
  }

  watch([isRunning, isPaused], () => {
    lastTrayMinute = -1
    void syncTrayStatus()
    void syncTrayMenu()
  })
  watch(
    elapsedSeconds,
    (seconds) => {
      const minute = Math.floor(seconds / 60)
      if (minute === lastTrayMinute) return
      lastTrayMinute = minute
      void syncTrayStatus()
    },
    { immediate: true },
  )
  watch(selectedProjectId, () => {
    void syncTrayStatus()
    void syncTrayMenu()
  })
  watch(items, () => void syncTrayMenu(), { deep: true })
  watch(isLoggedIn, (now, before) => {
    if (now && !before) void loadProjectsAndMenu()
    else if (!now) signedInLoad = null
  })

  return { syncTrayMenu, syncTrayStatus, stopTimerFromShell, handleShortcutKey, loadProjectsAndMenu, trayHandlers }
}
