// The terminal widget and its fit add-on: one chunk, loaded after the page's
// first drawing.
export { Terminal } from '@xterm/xterm'
export { FitAddon } from '@xterm/addon-fit'
