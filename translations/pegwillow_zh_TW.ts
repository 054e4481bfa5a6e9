<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>CardMenu</name>
    <message>
        <source>Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Quick Look</source>
        <translation>快速檢視</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>編輯</translation>
    </message>
    <message>
        <source>Markup</source>
        <extracomment>Annotate the capture in an external drawing program.</extracomment>
        <translation>標記</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>在資料夾中顯示</translation>
    </message>
    <message>
        <source>Save to Desktop</source>
        <translation>儲存到桌面</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存新檔</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>丟棄</translation>
    </message>
    <message>
        <source>Take down</source>
        <extracomment>Take the capture off the line; the file stays where it is.</extracomment>
        <translation>取下</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>移到垃圾桶</translation>
    </message>
    <message>
        <source>Take down everything to the left</source>
        <translation>取下左邊的全部</translation>
    </message>
    <message>
        <source>Take down everything to the right</source>
        <translation>取下右邊的全部</translation>
    </message>
</context>
<context>
    <name>ClipboardWatcher</name>
    <message>
        <source>%1 could not be saved in %2: %3</source>
        <translation>無法將 %1 儲存到 %2：%3</translation>
    </message>
    <message>
        <source>No free name for the copied image in %1</source>
        <translation>在 %1 中找不到可用於複製圖片的檔名</translation>
    </message>
    <message>
        <source>%1 could not be created: %2</source>
        <translation>無法建立 %1：%2</translation>
    </message>
    <message>
        <source>The copied image could not be written in %1: %2</source>
        <translation>無法將複製的圖片寫入 %1：%2</translation>
    </message>
</context>
<context>
    <name>EditorTextRecognition</name>
    <message>
        <source>Text recognition is unavailable: no language data was found in %1.</source>
        <translation>無法使用文字辨識：在 %1 中找不到語言資料。</translation>
    </message>
    <message>
        <source>The image could not be prepared for text recognition.</source>
        <translation>無法為文字辨識準備這張圖片。</translation>
    </message>
    <message>
        <source>Text recognition could not load its languages (%1).</source>
        <translation>文字辨識無法載入語言（%1）。</translation>
    </message>
    <message>
        <source>Text recognition failed.</source>
        <translation>文字辨識失敗。</translation>
    </message>
</context>
<context>
    <name>EditorTool</name>
    <message>
        <source>Rectangle</source>
        <translation>矩形</translation>
    </message>
    <message>
        <source>Arrow</source>
        <translation>箭頭</translation>
    </message>
    <message>
        <source>Mosaic</source>
        <translation>馬賽克</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>文字</translation>
    </message>
</context>
<context>
    <name>ImageCopy</name>
    <message>
        <source>A recovery copy was kept at:</source>
        <translation>已在以下位置保留一份復原副本：</translation>
    </message>
    <message>
        <source>The copy was saved, but a temporary file could not be removed:</source>
        <translation>副本已儲存，但無法刪除一個暫存檔案：</translation>
    </message>
</context>
<context>
    <name>ImageCopyError</name>
    <message>
        <source>The saved copy could not be verified.</source>
        <translation>無法驗證已儲存的副本。</translation>
    </message>
    <message>
        <source>The destination must be a regular file.</source>
        <translation>目的地必須是一般檔案。</translation>
    </message>
    <message>
        <source>Choose a different name or folder.</source>
        <translation>請選擇其他名稱或資料夾。</translation>
    </message>
    <message>
        <source>Keep the original file extension.</source>
        <translation>請保留原本的副檔名。</translation>
    </message>
    <message>
        <source>The image changed or is no longer available.</source>
        <translation>圖片已變更或已不存在。</translation>
    </message>
    <message>
        <source>The destination changed. Choose the file again.</source>
        <translation>目的地已變更。請重新選擇檔案。</translation>
    </message>
</context>
<context>
    <name>ImageExport</name>
    <message>
        <source>Save a copy</source>
        <translation>儲存副本</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存新檔</translation>
    </message>
    <message>
        <source>Save a copy. The original file and the photo on the line are kept.</source>
        <translation>儲存一份副本。原始檔案和晾衣繩上的圖片都會保留。</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>儲存</translation>
    </message>
</context>
<context>
    <name>Markup</name>
    <message>
        <source>The marked-up result is not a picture.</source>
        <translation>標記後的結果不是圖片。</translation>
    </message>
    <message>
        <source>The capture changed while it was being marked up.</source>
        <translation>標記期間截圖已被變更。</translation>
    </message>
    <message>
        <source>The capture is not a regular file.</source>
        <translation>該截圖不是一般檔案。</translation>
    </message>
    <message>
        <source>The other version was kept as %1.</source>
        <translation>另一個版本已保留為 %1。</translation>
    </message>
</context>
<context>
    <name>SavePanel</name>
    <message>
        <source>The folder &quot;%1&quot; does not exist.</source>
        <translation>資料夾「%1」不存在。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists. Do you want to replace it?</source>
        <translation>「%1」已存在。要取代它嗎？</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>取代(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
</context>
<context>
    <name>ScreenshotAutoCopy</name>
    <message>
        <source>The operation couldn’t be completed. (ScreenshotAutoCopy error 1.)</source>
        <translation>無法完成操作。（ScreenshotAutoCopy 錯誤 1。）</translation>
    </message>
</context>
<context>
    <name>Shortcut</name>
    <message>
        <source>Space</source>
        <translation>空白鍵</translation>
    </message>
    <message>
        <source>Show or hide the line</source>
        <translation>顯示或隱藏晾衣繩</translation>
    </message>
    <message>
        <source>%1 is in use by another program</source>
        <translation>%1 已被其他程式佔用</translation>
    </message>
    <message>
        <source>The desktop refused %1</source>
        <translation>桌面拒絕了 %1</translation>
    </message>
    <message>
        <source>%1: the desktop&apos;s shortcut service did not answer</source>
        <translation>%1：桌面的快速鍵服務沒有回應</translation>
    </message>
    <message>
        <source>%1: the desktop&apos;s shortcut service has quit</source>
        <translation>%1：桌面的快速鍵服務已結束</translation>
    </message>
</context>
<context>
    <name>Thumbnail</name>
    <message>
        <source>Too large to preview</source>
        <translation>太大，無法預覽</translation>
    </message>
</context>
<context>
    <name>pegwillow::AppDelegate</name>
    <message>
        <source>Could not keep the copied image</source>
        <translation>無法保留複製的圖片</translation>
    </message>
</context>
<context>
    <name>pegwillow::EditorCanvas</name>
    <message>
        <source>Finish typing first.</source>
        <translation>請先完成輸入。</translation>
    </message>
    <message>
        <source>Text is too long.</source>
        <translation>文字太長。</translation>
    </message>
</context>
<context>
    <name>pegwillow::EditorRecognizedTextView</name>
    <message>
        <source>Copy</source>
        <translation>複製</translation>
    </message>
</context>
<context>
    <name>pegwillow::ImageEditor</name>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Saving edited image…</source>
        <translation>正在儲存編輯後的圖片…</translation>
    </message>
    <message>
        <source>Saved, but could not hang the image. Click Done to retry.</source>
        <translation>已儲存，但無法掛上圖片。按一下「完成」再試一次。</translation>
    </message>
    <message>
        <source>Image saved, but copying failed.</source>
        <translation>圖片已儲存，但複製失敗。</translation>
    </message>
    <message>
        <source>Image saved. Clipboard changed; automatic copy skipped.</source>
        <translation>圖片已儲存。剪貼簿已變更，已略過自動複製。</translation>
    </message>
    <message>
        <source>Discard these edits?</source>
        <translation>放棄這些編輯嗎？</translation>
    </message>
    <message>
        <source>Keep Editing</source>
        <translation>繼續編輯</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>放棄</translation>
    </message>
    <message>
        <source>Drag to select text region.</source>
        <translation>拖曳以選擇文字區域。</translation>
    </message>
    <message>
        <source>Recognition cancelled.</source>
        <translation>已取消辨識。</translation>
    </message>
    <message>
        <source>Recognizing text…</source>
        <translation>正在辨識文字…</translation>
    </message>
    <message>
        <source>No text recognized.</source>
        <translation>未辨識到文字。</translation>
    </message>
    <message>
        <source>Select text to copy, or copy all.</source>
        <translation>選擇要複製的文字，或全部複製。</translation>
    </message>
    <message>
        <source>Extract Text</source>
        <translation>擷取文字</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>復原</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Whole Image</source>
        <translation>整張圖片</translation>
    </message>
    <message>
        <source>Select Region</source>
        <translation>選擇區域</translation>
    </message>
    <message>
        <source>Cancel Recognition</source>
        <translation>取消辨識</translation>
    </message>
    <message>
        <source>Copy All Text</source>
        <translation>複製全部文字</translation>
    </message>
    <message>
        <source>Edit Image</source>
        <translation>編輯圖片</translation>
    </message>
    <message>
        <source>Done creates a new image and copies it.</source>
        <translation>「完成」會建立一張新圖片並複製它。</translation>
    </message>
    <message>
        <source>Too many annotations. Undo an earlier step.</source>
        <translation>標註太多。請復原先前的一個步驟。</translation>
    </message>
    <message>
        <source>Brush Size</source>
        <translation>筆刷大小</translation>
    </message>
    <message>
        <source>Font Size</source>
        <translation>字級</translation>
    </message>
    <message>
        <source>Thickness</source>
        <translation>粗細</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Solid</source>
        <extracomment>A filled rectangle, as opposed to an outline.</extracomment>
        <translation>實心</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>White</source>
        <translation>白色</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>紅色</translation>
    </message>
</context>
<context>
    <name>pegwillow::LineView</name>
    <message>
        <source>Take a screenshot and it will hang here</source>
        <extracomment>&quot;Copied&quot;: shown on a card once its capture is on the clipboard.</extracomment>
        <translation>擷取一張截圖，它就會掛在這裡</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已複製</translation>
    </message>
</context>
<context>
    <name>pegwillow::MarkupService</name>
    <message>
        <source>%1 did not change the picture.</source>
        <translation>%1 沒有變更這張圖片。</translation>
    </message>
    <message>
        <source>The capture could not be copied for editing.</source>
        <translation>無法複製截圖以供編輯。</translation>
    </message>
    <message>
        <source>%1 could not be started.</source>
        <translation>無法啟動 %1。</translation>
    </message>
    <message>
        <source>%1 quit unexpectedly.</source>
        <translation>%1 意外結束。</translation>
    </message>
    <message>
        <source>%1 ended with status %2.</source>
        <translation>%1 已結束，狀態為 %2。</translation>
    </message>
    <message>
        <source>%1 removed the picture.</source>
        <translation>%1 刪除了這張圖片。</translation>
    </message>
</context>
<context>
    <name>pegwillow::Notices</name>
    <message>
        <source>Choose another with Change Shortcut… in Pegwillow&apos;s menu. The line can still be shown from that menu and by running &quot;pegwillow toggle&quot;.</source>
        <translation>請在 Pegwillow 選單的「更改快捷鍵…」中另選一個。仍可從該選單或執行「pegwillow toggle」顯示晾衣繩。</translation>
    </message>
    <message>
        <source>Show it by running &quot;pegwillow toggle&quot;, for example from a keyboard shortcut of your desktop&apos;s settings.</source>
        <translation>執行「pegwillow toggle」即可顯示它，例如在桌面設定中為其設定一個鍵盤快捷鍵。</translation>
    </message>
    <message>
        <source>Show it with %1, or by running &quot;pegwillow toggle&quot;, for example from a keyboard shortcut of your desktop&apos;s settings.</source>
        <translation>按 %1 或執行「pegwillow toggle」即可顯示它，例如在桌面設定中為其設定一個鍵盤快捷鍵。</translation>
    </message>
    <message>
        <source>This desktop has no tray for Pegwillow&apos;s icon</source>
        <translation>此桌面沒有可放置 Pegwillow 圖示的系統匣</translation>
    </message>
    <message>
        <source>Add %1 to GNOME&apos;s keyboard shortcuts?</source>
        <translation>要將 %1 加入 GNOME 的鍵盤快速鍵嗎？</translation>
    </message>
    <message>
        <source>In a Wayland session Pegwillow sees %1 only while one of its own windows is in front. GNOME can run &quot;pegwillow toggle&quot; on it from anywhere. You can change or remove it later in GNOME&apos;s keyboard settings.</source>
        <translation>在 Wayland 工作階段中，只有 Pegwillow 自己的視窗在最前面時它才能看到 %1。GNOME 可以在任何地方用它執行「pegwillow toggle」。之後可以在 GNOME 的鍵盤設定中變更或移除它。</translation>
    </message>
    <message>
        <source>Add Shortcut</source>
        <translation>加入快速鍵</translation>
    </message>
    <message>
        <source>GNOME&apos;s keyboard settings did not take the shortcut</source>
        <translation>GNOME 的鍵盤設定沒有接受這個快速鍵</translation>
    </message>
    <message>
        <source>Add one yourself in GNOME&apos;s keyboard settings, with the command &quot;pegwillow toggle&quot;.</source>
        <translation>請在 GNOME 的鍵盤設定中自行加入一個，指令為「pegwillow toggle」。</translation>
    </message>
    <message>
        <source>No, Thanks</source>
        <translation>不用了</translation>
    </message>
</context>
<context>
    <name>pegwillow::QuickLookPanel</name>
    <message>
        <source>Quick Look</source>
        <translation>快速檢視</translation>
    </message>
    <message>
        <source>This file can no longer be previewed.</source>
        <translation>此檔案已無法預覽。</translation>
    </message>
</context>
<context>
    <name>pegwillow::SearchWindow</name>
    <message>
        <source>Find Capture</source>
        <translation>尋找截圖</translation>
    </message>
    <message>
        <source>Words in the capture</source>
        <translation>截圖中的文字</translation>
    </message>
    <message>
        <source>Type words you remember from the capture.</source>
        <translation>輸入你記得的截圖中的文字。</translation>
    </message>
    <message>
        <source>No capture holds these words.</source>
        <translation>沒有截圖包含這些文字。</translation>
    </message>
    <message>
        <source>One capture found. Enter or a click hangs it on the line.</source>
        <translation>找到 1 張截圖。按 Enter 或點按即可把它掛上晾衣繩。</translation>
    </message>
    <message>
        <source>%1 captures found. Enter or a click hangs one on the line.</source>
        <translation>找到 %1 張截圖。按 Enter 或點按即可把其中一張掛上晾衣繩。</translation>
    </message>
</context>
<context>
    <name>pegwillow::ShortcutRecorder</name>
    <message>
        <source>Change Shortcut</source>
        <translation>變更快速鍵</translation>
    </message>
    <message>
        <source>Press the new shortcut</source>
        <translation>請按下新的快速鍵</translation>
    </message>
    <message>
        <source>Escape cancels. Delete removes the shortcut.</source>
        <translation>按 Esc 取消。按 Delete 移除快速鍵。</translation>
    </message>
</context>
<context>
    <name>pegwillow::StatusMenu</name>
    <message>
        <source>Pegwillow, hanging copied images</source>
        <translation>Pegwillow，正在掛上複製的圖片</translation>
    </message>
    <message>
        <source>Hide line</source>
        <translation>隱藏晾衣繩</translation>
    </message>
    <message>
        <source>Show line</source>
        <translation>顯示晾衣繩</translation>
    </message>
    <message>
        <source>Take everything down</source>
        <translation>全部取下</translation>
    </message>
    <message>
        <source>Handle screenshots</source>
        <extracomment>Inbox mode: Pegwillow takes over where the screenshot tools save.</extracomment>
        <translation>接管截圖</translation>
    </message>
    <message>
        <source>Screenshots hang instantly and do not pile up in your folders</source>
        <translation>截圖立即掛上晾衣繩，不會堆積在你的資料夾裡</translation>
    </message>
    <message>
        <source>Hang copied images</source>
        <translation>掛上複製的圖片</translation>
    </message>
    <message>
        <source>Images you copy hang on the line too</source>
        <translation>你複製的圖片也會掛到晾衣繩上</translation>
    </message>
    <message>
        <source>Bring the line down</source>
        <translation>放下晾衣繩</translation>
    </message>
    <message>
        <source>When the pointer rests at the top of the screen</source>
        <translation>指標停在螢幕頂端時</translation>
    </message>
    <message>
        <source>When something new hangs</source>
        <translation>有新內容掛上時</translation>
    </message>
    <message>
        <source>Over full screen apps</source>
        <translation>在全螢幕應用程式上方</translation>
    </message>
    <message>
        <source>Also watch folders</source>
        <translation>同時監看資料夾</translation>
    </message>
    <message>
        <source>Keep on line</source>
        <translation>晾衣繩上保留</translation>
    </message>
    <message>
        <source>As many as fit</source>
        <translation>能放下的全部</translation>
    </message>
    <message>
        <source>%1 photos</source>
        <extracomment>How many captures the line keeps; %1 is 25, 50 or 100.</extracomment>
        <translation>%1 張</translation>
    </message>
    <message>
        <source>Size</source>
        <extracomment>The size of the cards on the line.</extracomment>
        <translation>大小</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>快速鍵</translation>
    </message>
    <message>
        <source>None</source>
        <translation>無</translation>
    </message>
    <message>
        <source>Change Shortcut…</source>
        <translation>變更快速鍵…</translation>
    </message>
    <message>
        <source>Open screenshots folder</source>
        <translation>開啟截圖資料夾</translation>
    </message>
    <message>
        <source>Sounds</source>
        <translation>聲音</translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation>登入時開啟</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>檢查更新…</translation>
    </message>
    <message>
        <source>Quit Pegwillow</source>
        <translation>結束 Pegwillow</translation>
    </message>
    <message>
        <source>Add Folder…</source>
        <translation>加入資料夾…</translation>
    </message>
    <message>
        <source>Stop Watching</source>
        <translation>停止監看</translation>
    </message>
    <message>
        <source>New images saved to this folder will hang on the line.</source>
        <translation>儲存到此資料夾的新圖片會掛到晾衣繩上。</translation>
    </message>
    <message>
        <source>Watch</source>
        <extracomment>The folder chooser&apos;s button: start watching the chosen folder.</extracomment>
        <translation>監看</translation>
    </message>
    <message>
        <source>Screenshots saved into Pegwillow&apos;s folder hang on the line the instant you take them. None of the screenshot tools here can be pointed there now, so Pegwillow keeps watching where they save.</source>
        <translation>儲存到 Pegwillow 資料夾的截圖會在你擷取的那一刻掛上晾衣繩。這裡的截圖工具目前都無法改為儲存到那裡，所以 Pegwillow 會繼續監看它們儲存的位置。</translation>
    </message>
    <message>
        <source>%1 will save into Pegwillow&apos;s own folder, so screenshots hang on the line the instant you take them and do not pile up in your folders.</source>
        <translation>%1 將儲存到 Pegwillow 自己的資料夾，所以截圖會在你擷取的那一刻掛上晾衣繩，不會堆積在你的資料夾裡。</translation>
    </message>
    <message>
        <source>GNOME&apos;s own screenshot tool always saves into %1; Pegwillow keeps watching that folder.</source>
        <translation>GNOME 內建的截圖工具總是儲存到 %1；Pegwillow 會繼續監看那個資料夾。</translation>
    </message>
    <message>
        <source>Drag a capture to a folder to keep it, or discard it with the cross. You can turn this off in Pegwillow&apos;s tray menu, and your tools&apos; settings come back when Pegwillow quits.</source>
        <translation>把截圖拖到資料夾即可保留，或按叉號丟棄。你可以在 Pegwillow 的系統匣選單中關閉此功能；Pegwillow 結束時，截圖工具的設定會恢復原狀。</translation>
    </message>
    <message>
        <source>Let Pegwillow handle your screenshots?</source>
        <translation>讓 Pegwillow 接管你的截圖嗎？</translation>
    </message>
    <message>
        <source>Turn on</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Not now</source>
        <translation>以後再說</translation>
    </message>
    <message>
        <source>Could not change the login setting</source>
        <translation>無法變更登入設定</translation>
    </message>
    <message>
        <source>Check that your autostart folder can be written to and try again.</source>
        <translation>請確認自動啟動資料夾可以寫入，然後再試一次。</translation>
    </message>
    <message>
        <source>Find Capture…</source>
        <translation>尋找截圖…</translation>
    </message>
    <message>
        <source>In a Wayland session this works only over X11 windows; the shortcut, the tray and &quot;pegwillow toggle&quot; work everywhere</source>
        <translation>在 Wayland 工作階段中，這只在 X11 視窗上方有效；快捷鍵、系統匣和「pegwillow toggle」在任何地方都有效</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜尋</translation>
    </message>
    <message>
        <source>Search captures by their text</source>
        <translation>依文字搜尋截圖</translation>
    </message>
    <message>
        <source>Forget the index</source>
        <translation>清除索引</translation>
    </message>
</context>
<context>
    <name>pegwillow::TrimWindow</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Trim</source>
        <extracomment>Cut the recording down to the chosen range.</extracomment>
        <translation>修剪</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暫停</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
</context>
</TS>
