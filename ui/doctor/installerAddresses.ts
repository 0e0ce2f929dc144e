// Addresses of the uv publisher's installer scripts, fixed when the page is
// built: VITE_UV_INSTALL_PS1_URL (PowerShell) and VITE_UV_INSTALL_SH_URL (POSIX
// shells) when the build sets them, else the publisher's own.
export const DEFAULT_UV_INSTALL_PS1_URL = 'https://astral.sh/uv/install.ps1'
export const DEFAULT_UV_INSTALL_SH_URL = 'https://astral.sh/uv/install.sh'

function fromBuild(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export const UV_INSTALL_PS1_URL: string = fromBuild(import.meta.env?.VITE_UV_INSTALL_PS1_URL) || DEFAULT_UV_INSTALL_PS1_URL
export const UV_INSTALL_SH_URL: string = fromBuild(import.meta.env?.VITE_UV_INSTALL_SH_URL) || DEFAULT_UV_INSTALL_SH_URL
