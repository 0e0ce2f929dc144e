// Test-only page that shows every shared widget once, for screenshots.
import { createApp } from 'vue'
import WidgetGallery from './WidgetGallery.vue'
import '../../style.css'

createApp(WidgetGallery).mount('#app')
