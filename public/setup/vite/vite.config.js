import { defineConfig } from 'vite'
import quillmora from 'SETUP_MODULE_PATH'

export default defineConfig({
  plugins: [quillmora()],
})
