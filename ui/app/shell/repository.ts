// HTTPS clone address of the robot's code base, fixed when the page is built:
// VITE_CODE_REPOSITORY_URL when the build sets it, else the address in the
// example deployment file, which the native core also reports as the checkout's
// remote when the checkout gives none. Only that one field of the file is bundled.
import { code_repository_url as exampleAddress } from '../../../config/corvanthe-studio.example.json'

export const DEFAULT_CODE_REPOSITORY_URL: string = exampleAddress

function fromBuild(): string {
  const value = (import.meta.env?.VITE_CODE_REPOSITORY_URL as string | undefined) ?? ''
  return value.trim()
}

export const CODE_REPOSITORY_URL: string = fromBuild() || DEFAULT_CODE_REPOSITORY_URL
