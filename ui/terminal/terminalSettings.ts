import type { ITerminalInitOnlyOptions, ITerminalOptions } from '@xterm/xterm'

export const TERMINAL_BACKGROUND = '#f8fafc'

export const terminalOptions: ITerminalOptions & ITerminalInitOnlyOptions = {
  cursorBlink: true,
  // After the usual names, monospace fonts a Linux desktop has: fontconfig would
  // otherwise hand the generic family a font with ligatures.
  fontFamily: 'Menlo, Monaco, "JetBrains Mono", "Courier New", "DejaVu Sans Mono", "Noto Sans Mono", monospace',
  fontSize: 12,
  // The widget opens in the collapsed panel and is first fitted as the panel
  // expands, while it is not yet drawing. Its scroll range can keep the opening
  // height until later; opened taller than any fitted panel (the default 24
  // rows), it then stops short of the newest output. Open it at the smallest
  // height a fit gives.
  rows: 5,
  lineHeight: 1.35,
  // Programs print bare line feeds through the pipe-like paths too; start each at column 0.
  convertEol: true,
  theme: {
    background: TERMINAL_BACKGROUND,
    foreground: '#1e293b',
    cursor: '#2563eb',
    selectionBackground: '#dbeafe',
    black: '#0f172a',
    red: '#dc2626',
    green: '#059669',
    yellow: '#d97706',
    blue: '#2563eb',
    magenta: '#7c3aed',
    cyan: '#0891b2',
    white: '#64748b',
    brightBlack: '#475569',
    brightRed: '#ef4444',
    brightGreen: '#10b981',
    brightYellow: '#f59e0b',
    brightBlue: '#3b82f6',
    brightMagenta: '#8b5cf6',
    brightCyan: '#06b6d4',
    brightWhite: '#0f172a',
    // Same slate thumb as the page's own scroll bars.
    scrollbarSliderBackground: '#94a3b859',
    scrollbarSliderHoverBackground: '#64748b8c',
    scrollbarSliderActiveBackground: '#64748b8c',
  },
}
