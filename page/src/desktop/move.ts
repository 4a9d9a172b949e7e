// Moving accounts over from the browser extension. The move screen is not
// part of this build yet: nothing is offered and nothing opens.
export const moveContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export async function showMoveScreen(): Promise<void> {}

export async function offerMove(): Promise<void> {}
