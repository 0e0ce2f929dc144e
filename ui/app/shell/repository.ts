// HTTPS clone address of the robot's code base, fixed when the page is built.
// A deployment sets VITE_CODE_REPOSITORY_URL at build time; the default is the
// address of the example deployment file, which the native core reports as the
// checkout's remote when the checkout gives none.
export const DEFAULT_CODE_REPOSITORY_URL = 'https://github.com/corvanthe/lerobot_corvanthe.git'

function fromBuild(): string {
  const value = (import.meta.env?.VITE_CODE_REPOSITORY_URL as string | undefined) ?? ''
  return value.trim()
}

export const CODE_REPOSITORY_URL: string = fromBuild() || DEFAULT_CODE_REPOSITORY_URL
