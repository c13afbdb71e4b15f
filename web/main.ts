import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { i18n } from './locales'
import App from './views/App.vue'
import './styles/main.css'

const app = createApp(App)
app.use(createPinia())
app.use(i18n)
app.mount('#app')
