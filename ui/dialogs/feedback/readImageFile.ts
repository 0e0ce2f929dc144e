/** The file's content as a data URL, or null when the read does not yield a text. */
export function readAsDataUrl(file: Blob): Promise<string | null> {
  return new Promise((resolve) => {
    const reader = new FileReader()
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null)
    reader.onerror = () => resolve(null)
    reader.readAsDataURL(file)
  })
}

/** The first clipboard item that is an image and yields a file. */
export function firstPastedImage(items: DataTransferItemList | ArrayLike<DataTransferItem> | null | undefined): File | null {
  if (!items) return null
  for (let i = 0; i < items.length; i++) {
    const item = items[i]
    if (!item.type.includes('image')) continue
    const file = item.getAsFile()
    if (file) return file
  }
  return null
}
