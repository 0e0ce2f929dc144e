import { createApp } from 'vue'
// The terminal widget is a chunk of its own that loads with the page, so the
// terminal panel never waits for it.
import '@xterm/xterm'
import '@xterm/addon-fit'
import App from './App.vue'
import './style.css'

createApp(App).mount('#app')
