import { createApp } from 'vue'
import { createWebHistory } from 'vue-router'
import 'element-plus/theme-chalk/base.css'
import App from './App.vue'
import { createAppI18n } from './i18n'
import { createAppRouter } from './router'
import './style.css'

const app = createApp(App)
app.use(createAppI18n(localStorage))
app.use(createAppRouter(createWebHistory(), localStorage))
app.mount('#app')
