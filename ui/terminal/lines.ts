// Coloured status lines the page writes into the terminal. Each is written as a line.

const ESC = '\x1b'

export function bannerLine(title: string): string {
  return `\r\n${ESC}[1;34m▶ [${title}]${ESC}[0m\r\n`
}

// Written when a program cannot be started; Chinese in both languages.
export function spawnFailureLine(error: string): string {
  return `${ESC}[1;31m✘ 启动进程失败: ${error}${ESC}[0m\r\n`
}

export function endLine(exitCode: number, userStopped: boolean, isZh: boolean): string {
  if (exitCode === 0 || userStopped) {
    const label = userStopped ? (isZh ? '已停止' : 'Stopped') : isZh ? '执行完毕' : 'Done'
    return `\r\n${ESC}[1;32m✔ [${label}]${ESC}[0m\r\n`
  }
  const label = isZh ? `进程异常退出 (${exitCode})` : `Process exited (${exitCode})`
  return `\r\n${ESC}[1;31m⚠ [${label}]${ESC}[0m\r\n`
}

export function stopLine(isZh: boolean): string {
  return `\r\n${ESC}[1;33m■ [${isZh ? '进程已终止' : 'Process terminated'}]${ESC}[0m\r\n`
}
