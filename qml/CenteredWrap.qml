import QtQuick

// Lays out its visible children left to right in rows that wrap when the width runs out,
// each row centred. Rows grow downwards; implicitHeight follows.
Item {
    id: wrap
    property real spacing: 4
    property real rowSpacing: 6
    property var hooked: [] // children whose size and visibility changes we follow

    function relayout() {
        if (!hooked)
            return // still being built; completion lays out
        // Hidden, every child reads as hidden: the rows stay as they were until it shows again.
        if (!visible)
            return
        const items = []
        for (let i = 0; i < children.length; ++i) {
            const c = children[i]
            if (hooked.indexOf(c) < 0) {
                hooked.push(c)
                c.widthChanged.connect(relayout)
                c.heightChanged.connect(relayout)
                c.visibleChanged.connect(relayout)
            }
            // Repeaters and other helpers have no size and take no place.
            if (c.visible && c.width > 0)
                items.push(c)
        }
        const rows = []
        let row = [], rowWidth = 0
        for (const c of items) {
            const w = c.width
            if (row.length > 0 && rowWidth + spacing + w > width) {
                rows.push({ items: row, width: rowWidth })
                row = []
                rowWidth = 0
            }
            rowWidth += (row.length > 0 ? spacing : 0) + w
            row.push(c)
        }
        if (row.length > 0)
            rows.push({ items: row, width: rowWidth })
        let y = 0
        for (let r = 0; r < rows.length; ++r) {
            let x = Math.max(0, (width - rows[r].width) / 2)
            let rowHeight = 0
            for (const c of rows[r].items) {
                c.x = x
                c.y = y
                x += c.width + spacing
                rowHeight = Math.max(rowHeight, c.height)
            }
            y += rowHeight + (r < rows.length - 1 ? rowSpacing : 0)
        }
        implicitHeight = y
    }

    onWidthChanged: relayout()
    onVisibleChanged: relayout()
    onChildrenChanged: relayout()
    Component.onCompleted: relayout()
}
