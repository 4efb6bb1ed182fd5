// Writes text to the system clipboard and says whether it was taken, so a
// copy button only confirms a copy that happened.

export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') return false;
    await clipboard.writeText(text);
    return true;
  } catch {
    // A refusal (no permission, page not focused) is not the user's problem
    // to read about; the button simply does not confirm.
    return false;
  }
}
